#include "TlsConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

TlsConnection::TlsConnection (SSL_CTX* context, int socketToUse, int stopSignalToWatch)
    : socket (socketToUse),
      stopSignal (stopSignalToWatch)
{
    ::fcntl (socket, F_SETFL, ::fcntl (socket, F_GETFL, 0) | O_NONBLOCK);
    ssl = SSL_new (context);

    if (ssl != nullptr && SSL_set_fd (ssl, socket) != 1)
    {
        SSL_free (ssl);
        ssl = nullptr;
    }
}

TlsConnection::~TlsConnection()
{
    if (ssl != nullptr)
        SSL_free (ssl);

    ::close (socket);
}

TlsConnection::Wait TlsConnection::waitFor (short events, Clock::time_point deadline) const
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (left <= 0)
            return Wait::timedOut;

        std::array<pollfd, 2> descriptors { { { socket, events, 0 }, { stopSignal, POLLIN, 0 } } };
        const int result = ::poll (descriptors.data(), descriptors.size(), static_cast<int> (std::min<long long> (left, 60'000)));

        if (result < 0 && errno != EINTR)
            return Wait::stopped;

        if (descriptors[1].revents != 0)
            return Wait::stopped;

        if (descriptors[0].revents != 0)
            return Wait::ready;
    }
}

bool TlsConnection::retryAfter (int result, Clock::time_point deadline)
{
    switch (SSL_get_error (ssl, result))
    {
        case SSL_ERROR_WANT_READ: return waitFor (POLLIN, deadline) == Wait::ready;
        case SSL_ERROR_WANT_WRITE: return waitFor (POLLOUT, deadline) == Wait::ready;
        default:
            // The reason stays on this thread's error queue otherwise and confuses the next call.
            ERR_clear_error();
            return false;
    }
}

bool TlsConnection::handshake (Clock::time_point deadline)
{
    if (ssl == nullptr)
        return false;

    for (;;)
    {
        const int result = SSL_accept (ssl);

        if (result == 1)
            return true;

        if (! retryAfter (result, deadline))
            return false;
    }
}

bool TlsConnection::readSome (std::string& buffer, std::size_t maxBytes, Clock::time_point deadline)
{
    std::array<char, 16384> chunk;

    for (;;)
    {
        const int wanted = static_cast<int> (std::min (maxBytes, chunk.size()));

        if (wanted == 0)
            return false;

        const int result = SSL_read (ssl, chunk.data(), wanted);

        if (result > 0)
        {
            buffer.append (chunk.data(), static_cast<std::size_t> (result));
            return true;
        }

        if (! retryAfter (result, deadline))
            return false;
    }
}

bool TlsConnection::writeAll (const std::string& data, Clock::time_point deadline)
{
    std::size_t written = 0;

    while (written < data.size())
    {
        const int result = SSL_write (ssl, data.data() + written,
                                      static_cast<int> (std::min<std::size_t> (data.size() - written, 1 << 20)));

        if (result > 0)
            written += static_cast<std::size_t> (result);
        else if (! retryAfter (result, deadline))
            return false;
    }

    return true;
}

void TlsConnection::closeGracefully (bool inputLeftUnread, Clock::time_point deadline)
{
    if (ssl != nullptr && SSL_is_init_finished (ssl))
        SSL_shutdown (ssl);

    ERR_clear_error();

    if (! inputLeftUnread)
        return;

    ::shutdown (socket, SHUT_WR);
    std::array<char, 16384> discarded;

    while (waitFor (POLLIN, deadline) == Wait::ready)
    {
        const auto received = ::recv (socket, discarded.data(), discarded.size(), 0);

        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
}
