/*
 * A test-only TLS client over a raw socket that lets tests write exact HTTP bytes and read answers
 * one at a time, which a full HTTP client would hide. connect opens TCP with send and receive
 * time-outs, then shakes hands, checking the chain against the given CA file and the host name.
 * send writes bytes; readAnswer parses answers out of the pending buffer, which fill tops up;
 * closedByServer drains the connection until it ends or times out. Bytes beyond one answer stay in
 * pending for the next call, which is how pipelined answers are read in order.
 */
#include "TlsTestClient.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <cctype>
#include <cerrno>

TlsTestClient::TlsTestClient (const std::string& caFile, const std::string& host)
    : context (SSL_CTX_new (TLS_client_method())),
      hostName (host)
{
    // Servers under test close connections while requests are still being sent; a write then
    // must fail, not end the process.
    std::signal (SIGPIPE, SIG_IGN);

    // With SSL_VERIFY_PEER and no callback, SSL_connect fails unless the chain leads to the CA
    // file. SSL_MODE_AUTO_RETRY makes reads retry by themselves after non-application records.
    SSL_CTX_set_verify (context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations (context, caFile.c_str(), nullptr);
    SSL_CTX_set_mode (context, SSL_MODE_AUTO_RETRY);
}

TlsTestClient::~TlsTestClient()
{
    close();
    SSL_CTX_free (context);
}

void TlsTestClient::close()
{
    if (ssl != nullptr)
        SSL_free (ssl);

    if (socket >= 0)
        ::close (socket);

    // Clearing the handles and pending lets connect reuse the object, and keeps bytes from an old
    // connection out of a new one's answers.
    ssl = nullptr;
    socket = -1;
    pending.clear();
}

int TlsTestClient::connectTcp (const std::string& address, int port, std::chrono::milliseconds timeout,
                               const std::string& sourceAddress)
{
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;

    if (::getaddrinfo (address.c_str(), std::to_string (port).c_str(), &hints, &found) != 0)
        return -1;

    int socket = ::socket (found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Splits milliseconds into seconds and microseconds: 1500 ms becomes {1, 500000}. Reads and
    // writes then fail after that long instead of blocking, which readAnswer and closedByServer
    // rely on.
    timeval limit { static_cast<time_t> (timeout.count() / 1000), static_cast<suseconds_t> ((timeout.count() % 1000) * 1000) };
    ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    ::setsockopt (socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
    const int on = 1;
    ::setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    bool connected = true;

    if (! sourceAddress.empty())
    {
        addrinfo* source = nullptr;
        connected = ::getaddrinfo (sourceAddress.c_str(), "0", &hints, &source) == 0
                 && ::bind (socket, source->ai_addr, source->ai_addrlen) == 0;

        if (source != nullptr)
            ::freeaddrinfo (source);
    }

    connected = connected && ::connect (socket, found->ai_addr, found->ai_addrlen) == 0;
    // Saved before freeaddrinfo so the caller sees the error of the call that failed.
    const int error = errno;
    ::freeaddrinfo (found);

    if (! connected)
    {
        ::close (socket);
        errno = error;
        return -1;
    }

    return socket;
}

// Returns the bytes of a ClientHello naming hostName, built in memory BIOs with no socket. The
// handshake cannot finish there, so its error is cleared.
std::string TlsTestClient::clientHello (const std::string& hostName)
{
    SSL_CTX* context = SSL_CTX_new (TLS_client_method());
    SSL* ssl = SSL_new (context);
    BIO* in = BIO_new (BIO_s_mem());
    BIO* out = BIO_new (BIO_s_mem());
    SSL_set_bio (ssl, in, out);
    SSL_set_tlsext_host_name (ssl, hostName.c_str());
    SSL_connect (ssl); // wants to read the server's answer, having written its hello into out

    char* data = nullptr;
    const auto size = BIO_get_mem_data (out, &data);
    std::string hello (data, static_cast<std::size_t> (size));

    SSL_free (ssl);
    SSL_CTX_free (context);
    ERR_clear_error();
    return hello;
}

bool TlsTestClient::connect (const std::string& address, int port, std::chrono::milliseconds timeout,
                             const std::string& sourceAddress)
{
    close();
    socket = connectTcp (address, port, timeout, sourceAddress);

    if (socket < 0)
        return false;

    ssl = SSL_new (context);
    SSL_set_fd (ssl, socket);
    SSL_set_tlsext_host_name (ssl, hostName.c_str());
    SSL_set1_host (ssl, hostName.c_str());

    // The error queue is cleared either way, so a failed handshake leaves nothing behind for later
    // OpenSSL calls.
    const bool shookHands = SSL_connect (ssl) == 1;
    ERR_clear_error();
    return shookHands;
}

bool TlsTestClient::send (const std::string& bytes)
{
    if (ssl == nullptr)
        return false;

    std::size_t written = 0;

    while (written < bytes.size())
    {
        // Writes at most 65536 bytes at a time so the count fits an int. A partial write simply
        // continues the loop.
        const int result = SSL_write (ssl, bytes.data() + written, static_cast<int> (std::min<std::size_t> (bytes.size() - written, 1 << 16)));

        if (result <= 0)
        {
            ERR_clear_error();
            return false;
        }

        written += static_cast<std::size_t> (result);
    }

    return true;
}

bool TlsTestClient::fill()
{
    if (ssl == nullptr)
        return false;

    std::array<char, 16384> chunk;
    const int result = SSL_read (ssl, chunk.data(), static_cast<int> (chunk.size()));

    if (result <= 0)
    {
        ERR_clear_error();
        return false;
    }

    pending.append (chunk.data(), static_cast<std::size_t> (result));
    return true;
}

// Waits for a blank line, requires an "HTTP/1.1 " status line, lowercases header names and takes
// the body length from Content-Length, or 0 without one. toHead skips the body for HEAD answers;
// withInterim returns 100 answers instead of skipping them.
std::optional<TlsTestClient::Answer> TlsTestClient::readAnswer (bool toHead, bool withInterim)
{
    for (;;)
    {
        std::size_t headEnd;

        while ((headEnd = pending.find ("\r\n\r\n")) == std::string::npos)
            if (! fill())
                return std::nullopt;

        Answer answer;
        const auto head = pending.substr (0, headEnd);
        pending.erase (0, headEnd + 4);

        if (head.rfind ("HTTP/1.1 ", 0) != 0 || head.size() < 12)
            return std::nullopt;

        // In "HTTP/1.1 201 Created", characters 9 to 11 are "201".
        answer.status = std::stoi (head.substr (9, 3));
        std::size_t length = 0;

        // start points at the CRLF before each header line; the last line runs to the end of the
        // head.
        for (std::size_t start = head.find ("\r\n"); start != std::string::npos;)
        {
            const auto end = head.find ("\r\n", start + 2);
            const auto line = head.substr (start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
            const auto colon = line.find (':');
            auto name = line.substr (0, colon);
            std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
            auto value = colon == std::string::npos ? std::string() : line.substr (colon + 1);
            value.erase (0, value.find_first_not_of (' '));
            answer.headers.emplace_back (name, value);

            if (name == "content-length")
                length = std::stoul (value);

            start = end;
        }

        // An interim 100 is dropped and the loop reads the next head, which is the final answer.
        if (answer.status == 100 && ! withInterim)
            continue;

        if (toHead)
            length = 0;

        while (pending.size() < length)
            if (! fill())
                return std::nullopt;

        answer.body = pending.substr (0, length);
        pending.erase (0, length);
        return answer;
    }
}

bool TlsTestClient::closedByServer()
{
    if (ssl == nullptr)
        return true;

    std::array<char, 4096> chunk;

    for (;;)
    {
        const int result = SSL_read (ssl, chunk.data(), static_cast<int> (chunk.size()));

        // Data still arriving is thrown away; only how reading ends matters. A clean close or a
        // reset counts as closed.
        if (result > 0)
            continue;

        const int error = SSL_get_error (ssl, result);
        ERR_clear_error();
        // A time-out shows as a failed read with EAGAIN: the server still holds the connection.
        return ! (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}
