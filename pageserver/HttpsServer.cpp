#include "HttpsServer.h"

#include "HttpRequestParser.h"
#include "TlsConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

namespace
{
    using Clock = TlsConnection::Clock;

    SSL_CTX* makeContext (const std::string& certificateFile, const std::string& keyFile)
    {
        SSL_CTX* context = SSL_CTX_new (TLS_server_method());

        if (context == nullptr)
            return nullptr;

        SSL_CTX_set_min_proto_version (context, TLS1_2_VERSION);
        SSL_CTX_set_options (context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        // Idle connections give their read and write buffers back.
        SSL_CTX_set_mode (context, SSL_MODE_RELEASE_BUFFERS);

        const bool loaded = SSL_CTX_set_cipher_list (context, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1
                         && SSL_CTX_use_certificate_chain_file (context, certificateFile.c_str()) == 1
                         && SSL_CTX_use_PrivateKey_file (context, keyFile.c_str(), SSL_FILETYPE_PEM) == 1
                         && SSL_CTX_check_private_key (context) == 1;

        if (! loaded)
        {
            ERR_clear_error();
            SSL_CTX_free (context);
            return nullptr;
        }

        return context;
    }

    std::string addressOf (const sockaddr_storage& address)
    {
        char text[INET6_ADDRSTRLEN] {};

        if (address.ss_family == AF_INET)
            ::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in&> (address).sin_addr, text, sizeof (text));
        else if (address.ss_family == AF_INET6)
            ::inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6&> (address).sin6_addr, text, sizeof (text));

        return text;
    }

    void setFlag (int socket, int level, int option)
    {
        const int on = 1;
        ::setsockopt (socket, level, option, &on, sizeof (on));
    }

    /** Holds a share of the body budget for as long as a request's body is in memory. */
    class BodyBudget
    {
    public:
        BodyBudget (std::atomic<std::size_t>& inFlightToUse, std::size_t bytesToTake, std::size_t limit)
            : inFlight (inFlightToUse),
              bytes (bytesToTake)
        {
            auto current = inFlight.load();

            do
            {
                if (current + bytes > limit)
                    return;
            } while (! inFlight.compare_exchange_weak (current, current + bytes));

            taken = true;
        }

        ~BodyBudget()
        {
            if (taken)
                inFlight -= bytes;
        }

        bool wasTaken() const { return taken; }

    private:
        std::atomic<std::size_t>& inFlight;
        std::size_t bytes;
        bool taken = false;
    };
}

HttpsServer::HttpsServer (Limits limitsToUse, Handler handlerToUse, const std::string& certificateFile, const std::string& keyFile)
    : limits (limitsToUse),
      handler (std::move (handlerToUse)),
      context (makeContext (certificateFile, keyFile)),
      stopSignal (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // A peer that closes while an answer is written would otherwise end the whole process.
    std::signal (SIGPIPE, SIG_IGN);
}

HttpsServer::~HttpsServer()
{
    stop();

    {
        std::unique_lock<std::mutex> guard (connectionLock);
        connectionEnded.wait (guard, [this] { return connectionCount == 0; });
    }

    closeListeners();

    if (context != nullptr)
        SSL_CTX_free (context);

    ::close (stopSignal);
}

void HttpsServer::setDefaultHeaders (std::vector<std::pair<std::string, std::string>> headers)
{
    defaultHeaders = std::move (headers);
}

void HttpsServer::setLogger (Logger loggerToUse)
{
    logger = std::move (loggerToUse);
}

int HttpsServer::bind (const std::string& address, int port)
{
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;

    if (::getaddrinfo (address.c_str(), std::to_string (port).c_str(), &hints, &found) != 0 || found == nullptr)
    {
        errno = EINVAL;
        return -1;
    }

    const int listener = ::socket (found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = listener < 0 ? errno : 0;

    if (listener >= 0)
    {
        setFlag (listener, SOL_SOCKET, SO_REUSEADDR);

        if (found->ai_family == AF_INET6)
            setFlag (listener, IPPROTO_IPV6, IPV6_V6ONLY);

        if (::bind (listener, found->ai_addr, found->ai_addrlen) != 0 || ::listen (listener, limits.listenBacklog) != 0)
            error = errno;
    }

    ::freeaddrinfo (found);
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof (bound);

    if (error == 0 && ::getsockname (listener, reinterpret_cast<sockaddr*> (&bound), &boundLength) != 0)
        error = errno;

    if (error != 0)
    {
        if (listener >= 0)
            ::close (listener);

        errno = error;
        return -1;
    }

    listeners.push_back (listener);
    return ntohs (bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&> (bound).sin_port
                                             : reinterpret_cast<sockaddr_in6&> (bound).sin6_port);
}

void HttpsServer::closeListeners()
{
    for (int listener : listeners)
        ::close (listener);

    listeners.clear();
}

bool HttpsServer::run()
{
    if (! isValid() || listeners.empty())
        return false;

    std::vector<pollfd> descriptors;

    for (int listener : listeners)
        descriptors.push_back ({ listener, POLLIN, 0 });

    descriptors.push_back ({ stopSignal, POLLIN, 0 });

    for (;;)
    {
        if (::poll (descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
            break;

        if (descriptors.back().revents != 0)
            break;

        for (std::size_t i = 0; i + 1 < descriptors.size(); ++i)
            if (descriptors[i].revents != 0)
                acceptOn (descriptors[i].fd);
    }

    std::unique_lock<std::mutex> guard (connectionLock);
    connectionEnded.wait (guard, [this] { return connectionCount == 0; });
    return true;
}

void HttpsServer::stop()
{
    // The signal stays readable, so every wait now and later ends at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (stopSignal, &one, sizeof (one));
}

void HttpsServer::acceptOn (int listener)
{
    sockaddr_storage peer {};
    socklen_t peerLength = sizeof (peer);
    const int socket = ::accept4 (listener, reinterpret_cast<sockaddr*> (&peer), &peerLength, SOCK_CLOEXEC);

    if (socket < 0)
    {
        // Out of descriptors: give the connections that hold them a moment to end, rather than
        // spinning on a listener that stays readable.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return;
    }

    // Answers are written whole; waiting for more to coalesce only delays them.
    setFlag (socket, IPPROTO_TCP, TCP_NODELAY);

    {
        const std::lock_guard<std::mutex> guard (connectionLock);

        if (connectionCount >= limits.maxConnections)
        {
            ::close (socket);
            return;
        }

        ++connectionCount;
    }

    std::thread ([this, socket, remote = addressOf (peer)] {
        serve (socket, remote);

        const std::lock_guard<std::mutex> guard (connectionLock);
        --connectionCount;
        connectionEnded.notify_all();
    }).detach();
}

void HttpsServer::serve (int socket, std::string remoteAddress)
{
    TlsConnection connection (context, socket, stopSignal);

    if (! connection.handshake (Clock::now() + limits.requestTimeout))
        return;

    std::string buffer;
    bool inputLeftUnread = false;

    const auto answer = [&] (const HttpRequest& request, HttpResponse response, bool keepAlive) {
        for (const auto& [name, value] : defaultHeaders)
            response.headers.emplace_back (name, value);

        const bool sent = connection.writeAll (response.serialise (request.method != "HEAD", keepAlive),
                                               Clock::now() + limits.writeTimeout);

        if (logger != nullptr)
            logger (request, response);

        return sent && keepAlive;
    };

    for (;;)
    {
        if (buffer.empty() && ! connection.readSome (buffer, limits.maxHeaderBytes, Clock::now() + limits.idleTimeout))
            break;

        const auto deadline = Clock::now() + limits.requestTimeout;
        std::size_t headEnd = std::string::npos;

        for (;;)
        {
            // Blank lines before a request line are allowed, and skipped.
            while (buffer.rfind ("\r\n", 0) == 0)
                buffer.erase (0, 2);

            headEnd = buffer.find ("\r\n\r\n");

            if (headEnd != std::string::npos || buffer.size() >= limits.maxHeaderBytes)
                break;

            if (! connection.readSome (buffer, limits.maxHeaderBytes - buffer.size(), deadline))
                break;
        }

        if (headEnd == std::string::npos || headEnd + 4 > limits.maxHeaderBytes)
        {
            if (buffer.size() >= limits.maxHeaderBytes)
            {
                answer ({}, HttpResponse::error (431, "request head larger than " + std::to_string (limits.maxHeaderBytes) + " bytes"), false);
                inputLeftUnread = true;
            }

            break;
        }

        auto head = HttpRequestParser::parse (std::string_view (buffer).substr (0, headEnd),
                                              { limits.maxHeaderCount, limits.maxBodyBytes });
        auto& request = head.request;
        request.remoteAddress = remoteAddress;

        if (head.errorStatus != 0)
        {
            answer (request, HttpResponse::error (head.errorStatus, head.error), false);
            inputLeftUnread = true;
            break;
        }

        buffer.erase (0, headEnd + 4);
        BodyBudget budget (bodyBytesInFlight, head.contentLength, limits.maxBodyBytesInFlight);

        if (! budget.wasTaken())
        {
            auto busy = HttpResponse::error (503, "too many uploads at once; try again");
            busy.setHeader ("Retry-After", "1");
            answer (request, std::move (busy), false);
            inputLeftUnread = true;
            break;
        }

        if (head.expectsContinue && buffer.size() < head.contentLength
            && ! connection.writeAll ("HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + limits.writeTimeout))
            break;

        bool bodyComplete = true;

        while (bodyComplete && buffer.size() < head.contentLength)
            bodyComplete = connection.readSome (buffer, head.contentLength - buffer.size(), deadline);

        if (! bodyComplete)
            break;

        request.body = buffer.substr (0, head.contentLength);
        buffer.erase (0, head.contentLength);

        HttpResponse response;

        try
        {
            response = handler (request);
        }
        catch (...)
        {
            response = HttpResponse::error (500, "the server could not answer");
        }

        if (! answer (request, std::move (response), request.keepAlive))
            break;
    }

    connection.closeGracefully (inputLeftUnread, Clock::now() + limits.lingerTimeout);
}
