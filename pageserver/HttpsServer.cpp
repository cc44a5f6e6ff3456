/*
 * Sets up and drives the TLS listener. The constructor builds the TLS context from the certificate
 * and key, and an eventfd that serves as the stop signal. bind() adds listening sockets one at a
 * time, and run() builds the per-run state (body budget, handler pool, connection loop) and hands
 * it all to the loop. stop() only writes to the eventfd, so any thread may call it. The destructor
 * stops, then takes runLock to wait for a run() still serving before it closes the sockets and
 * frees the context.
 */
#include "HttpsServer.h"

#include "BodyBudget.h"
#include "ConnectionLoop.h"
#include "HandlerPool.h"
#include "HttpConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace
{
    // Descriptors the server needs beside its connections: listeners, epoll, signals, and the
    // files that the handler threads read and write.
    constexpr std::size_t descriptorsBesideConnections = 64;

    // Returns null when any step fails, which isValid() then reports; TLS 1.2 is the lowest
    // version accepted.
    SSL_CTX* makeContext (const std::string& certificateFile, const std::string& keyFile)
    {
        SSL_CTX* context = SSL_CTX_new (TLS_server_method());

        if (context == nullptr)
            return nullptr;

        SSL_CTX_set_min_proto_version (context, TLS1_2_VERSION);
        SSL_CTX_set_options (context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        // Idle connections give their read and write buffers back; a write that the socket
        // takes only in part goes on from where it stopped.
        SSL_CTX_set_mode (context, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

        const bool loaded = SSL_CTX_set_cipher_list (context, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1
                         && SSL_CTX_use_certificate_chain_file (context, certificateFile.c_str()) == 1
                         && SSL_CTX_use_PrivateKey_file (context, keyFile.c_str(), SSL_FILETYPE_PEM) == 1
                         && SSL_CTX_check_private_key (context) == 1;

        if (! loaded)
        {
            // Empties this thread's OpenSSL error queue so the failure does not surface in later,
            // unrelated checks.
            ERR_clear_error();
            SSL_CTX_free (context);
            return nullptr;
        }

        return context;
    }

    void setFlag (int socket, int level, int option)
    {
        const int on = 1;
        ::setsockopt (socket, level, option, &on, sizeof (on));
    }
}

// If eventfd fails, stopSignal is -1 and run() refuses to start.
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
        // Waits for a run() still serving on another thread.
        const std::lock_guard<std::mutex> guard (runLock);
    }

    // Listeners and the context are released only after run() has returned, since the loop uses
    // both.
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
    // Numeric host and service only: a name such as "localhost" is not looked up, and the call
    // fails with EINVAL.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;

    if (::getaddrinfo (address.c_str(), std::to_string (port).c_str(), &hints, &found) != 0 || found == nullptr)
    {
        errno = EINVAL;
        return -1;
    }

    const int listener = ::socket (found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Keeps the first errno, so the close and freeaddrinfo that follow cannot overwrite the reason
    // that is returned.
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

    // Reads back the port actually bound, which is the only way to learn it when port 0 was asked
    // for.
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
    // The port is stored in network byte order; ntohs turns it into the number returned.
    return ntohs (bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&> (bound).sin_port
                                             : reinterpret_cast<sockaddr_in6&> (bound).sin6_port);
}

void HttpsServer::closeListeners()
{
    for (int listener : listeners)
        ::close (listener);

    listeners.clear();
}

std::size_t HttpsServer::connectionCapacity() const
{
    rlimit descriptors {};

    // When the descriptor limit is unknown or unlimited, the configured maximum stands.
    if (::getrlimit (RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return limits.maxConnections;

    // For example, rlim_cur 1024 leaves 960 and gives min(4096, 960) = 960; a limit of 64 or below
    // still leaves 1.
    const auto available = descriptors.rlim_cur > descriptorsBesideConnections ? descriptors.rlim_cur - descriptorsBesideConnections : 1;
    return std::min<std::size_t> (limits.maxConnections, available);
}

bool HttpsServer::run()
{
    const std::lock_guard<std::mutex> guard (runLock);

    // Refuses without a TLS context, without any listener, or when the eventfd could not be made.
    if (! isValid() || listeners.empty() || stopSignal < 0)
        return false;

    // Budget, pool and loop are built anew on each call and live only until the loop returns.
    BodyBudget bodyBudget (limits.maxBodyBytesInFlight, limits.maxBodyBytesInFlightPerNetwork);
    const HttpConnection::Shared shared { limits, defaultHeaders, logger, bodyBudget };
    HandlerPool pool (handler, limits.handlerThreads);
    ConnectionLoop loop (shared, context, listeners, stopSignal, pool, connectionCapacity());
    return loop.run();
}

void HttpsServer::stop()
{
    // The signal stays readable, so every wait now and later ends at once.
    const std::uint64_t one = 1;
    // The written count is ignored.
    [[maybe_unused]] const auto written = ::write (stopSignal, &one, sizeof (one));
}
