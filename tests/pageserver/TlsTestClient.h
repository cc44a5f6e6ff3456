#pragma once

#include <openssl/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/**
    A plain TLS client for tests and load runs: it sends whatever bytes it is given (well-formed
    or not) and reads answers off the same connection, trusting only the given CA. Every wait is
    bounded by the time-out given to connect().
*/
class TlsTestClient
{
public:
    struct Answer
    {
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers; // names in lower case
        std::string body;
    };

    TlsTestClient (const std::string& caFile, const std::string& hostName = "localhost");
    ~TlsTestClient();

    /** Connects to a numeric address and completes the handshake; from the given local
        address when there is one (any of 127.0.0.0/8 serves to act as another client). */
    bool connect (const std::string& address, int port, std::chrono::milliseconds timeout,
                  const std::string& sourceAddress = {});

    /** A plain TCP connection (no TLS) with the time-out on every wait, or -1. */
    static int connectTcp (const std::string& address, int port, std::chrono::milliseconds timeout,
                           const std::string& sourceAddress = {});

    /** The first bytes a client sends on a TLS connection (its ClientHello). */
    static std::string clientHello (const std::string& hostName = "localhost");

    /** False when the server closed the connection or the time-out passed. */
    bool send (const std::string& bytes);

    /** The next answer on the connection (interim answers, "100 Continue", are skipped unless
        asked for); an answer to HEAD has no body, whatever its Content-Length says. */
    std::optional<Answer> readAnswer (bool toHead = false, bool withInterim = false);

    /** True when the server closed the connection; waits at most the time-out. */
    bool closedByServer();

    void close();

    /** The connection's socket, or -1. */
    int descriptor() const { return socket; }

private:
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int socket = -1;
    std::string hostName;
    std::string pending;

    bool fill();

    TlsTestClient (const TlsTestClient&) = delete;
    TlsTestClient& operator= (const TlsTestClient&) = delete;
};
