/*
 * Wraps one accepted socket in an OpenSSL server session and maps each OpenSSL result to a Status
 * that tells the caller's loop what to wait for. handshake must finish before read and write carry
 * data; closeSending and then drainInput end a connection, and the destructor frees the session
 * and closes the socket.
 */
#include "TlsConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

TlsConnection::TlsConnection (SSL_CTX* context, int socketToUse)
    : socket (socketToUse)
{
    ::fcntl (socket, F_SETFL, ::fcntl (socket, F_GETFL, 0) | O_NONBLOCK);
    ssl = SSL_new (context);

    // A session without its descriptor is freed at once, so every later call reports closed.
    if (ssl != nullptr && SSL_set_fd (ssl, socket) != 1)
    {
        SSL_free (ssl);
        ssl = nullptr;
    }

    ERR_clear_error();
}

TlsConnection::~TlsConnection()
{
    if (ssl != nullptr)
        SSL_free (ssl);

    ::close (socket);
}

TlsConnection::Status TlsConnection::statusAfter (int result)
{
    switch (SSL_get_error (ssl, result))
    {
        case SSL_ERROR_WANT_READ: return Status::wantRead;
        case SSL_ERROR_WANT_WRITE: return Status::wantWrite;
        default:
            // The reason stays on this thread's error queue otherwise, and the next connection
            // served on this thread would read it as its own.
            ERR_clear_error();
            return Status::closed;
    }
}

TlsConnection::Status TlsConnection::handshake()
{
    if (ssl == nullptr)
        return Status::closed;

    const int result = SSL_accept (ssl);
    return result == 1 ? Status::done : statusAfter (result);
}

TlsConnection::Status TlsConnection::read (std::string& buffer, std::size_t maxBytes)
{
    if (ssl == nullptr || maxBytes == 0)
        return Status::closed;

    const auto start = buffer.size();
    // At most 16384 bytes, the largest plaintext a TLS record holds, are taken per call: maxBytes
    // 100000 grows the buffer by 16384.
    buffer.resize (start + std::min<std::size_t> (maxBytes, 16384));
    std::size_t received = 0;
    const int result = SSL_read_ex (ssl, buffer.data() + start, buffer.size() - start, &received) == 1 ? 1 : 0;
    // Shrinking to what arrived leaves the buffer's size unchanged when nothing did.
    buffer.resize (start + received);
    return result == 1 ? Status::done : statusAfter (result);
}

TlsConnection::Status TlsConnection::write (const char* bytes, std::size_t size, std::size_t& written)
{
    if (ssl == nullptr)
        return Status::closed;

    while (written < size)
    {
        std::size_t sent = 0;

        // A failed SSL_write_ex is reported to SSL_get_error as result 0; bytes already added to
        // written stay counted, so the next call resumes after them.
        if (SSL_write_ex (ssl, bytes + written, size - written, &sent) != 1)
            return statusAfter (0);

        written += sent;
    }

    return Status::done;
}

void TlsConnection::closeSending()
{
    // close_notify is sent only on a session whose handshake has completed.
    if (ssl != nullptr && SSL_is_init_finished (ssl))
        SSL_shutdown (ssl);

    ERR_clear_error();
    ::shutdown (socket, SHUT_WR);
}

TlsConnection::Status TlsConnection::drainInput()
{
    std::array<char, 16384> discarded;

    for (;;)
    {
        // The bytes are read raw and never decrypted, since they are dropped anyway.
        const auto received = ::recv (socket, discarded.data(), discarded.size(), 0);

        if (received == 0)
            return Status::done;

        if (received < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Status::wantRead : Status::closed;
    }
}
