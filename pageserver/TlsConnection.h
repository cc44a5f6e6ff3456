#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <openssl/types.h>

/**
    One accepted TCP connection with TLS on it, read and written against deadlines.

    The socket is non-blocking and every wait is a poll() bounded by the caller's deadline, so a
    peer that trickles bytes (or a TLS record one byte at a time) can hold the connection only
    until that deadline. A second descriptor, the server's stop signal, ends every wait at once.
*/
class TlsConnection
{
public:
    using Clock = std::chrono::steady_clock;

    /** Takes ownership of the socket; it is closed by the destructor. */
    TlsConnection (SSL_CTX* context, int socket, int stopSignal);
    ~TlsConnection();

    bool handshake (Clock::time_point deadline);

    /** Appends what arrives (at least one byte) to the buffer; false on end, error, time-out
        or stop. At most maxBytes are appended. */
    bool readSome (std::string& buffer, std::size_t maxBytes, Clock::time_point deadline);

    bool writeAll (const std::string& data, Clock::time_point deadline);

    /** Sends TLS close_notify when it can go out at once. With unread input, the rest of what
        the peer sends is read and dropped until it stops or the deadline: closing with unread
        input makes TCP reset the connection, and a reset can throw away the answer that the
        peer has not read yet. */
    void closeGracefully (bool inputLeftUnread, Clock::time_point deadline);

private:
    enum class Wait
    {
        ready,
        timedOut,
        stopped
    };
    Wait waitFor (short events, Clock::time_point deadline) const;

    /** Waits as OpenSSL asks after a call returned result; false when the call failed for good. */
    bool retryAfter (int result, Clock::time_point deadline);

    int socket;
    int stopSignal;
    SSL* ssl = nullptr;

    TlsConnection (const TlsConnection&) = delete;
    TlsConnection& operator= (const TlsConnection&) = delete;
};
