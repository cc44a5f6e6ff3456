#pragma once

#include <cstddef>
#include <string>

#include <openssl/types.h>

/**
    One accepted TCP connection with TLS on it, on a non-blocking socket: every call does what
    can be done at once and says what it waits for, so that one thread can carry any number of
    connections, however slowly their peers send or read.
*/
class TlsConnection
{
public:
    enum class Status
    {
        done,
        wantRead,  // call again once the socket is readable
        wantWrite, // call again once the socket is writable
        closed     // the peer closed the connection, or it failed for good
    };

    /** Takes ownership of the socket (made non-blocking here); it is closed by the destructor. */
    TlsConnection (SSL_CTX* context, int socket);
    ~TlsConnection();

    int descriptor() const { return socket; }

    Status handshake();

    /** Appends at most maxBytes of what has arrived to the buffer: done when it appended at
        least one byte. */
    Status read (std::string& buffer, std::size_t maxBytes);

    /** Writes as much of the bytes as the socket takes now, adding it to written: done once
        all of them went out. */
    Status write (const char* bytes, std::size_t size, std::size_t& written);

    /** Sends TLS close_notify when it can go out at once, then ends the sending side of the
        socket, so that the peer sees the end of the answer while its remaining input can still
        be drained. */
    void closeSending();

    /** Reads and drops what the peer still sends, below TLS: done when it has closed. */
    Status drainInput();

private:
    Status statusAfter (int result);

    int socket;
    SSL* ssl = nullptr;

    TlsConnection (const TlsConnection&) = delete;
    TlsConnection& operator= (const TlsConnection&) = delete;
};
