#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

/**
    A small HTTPS/1.1 server. One thread carries every connection in an event loop (epoll, and
    TLS on non-blocking sockets): accepting, the handshake, reading requests and writing answers
    each go only as far as the socket allows, so that a connection costs no thread however
    slowly its peer sends or reads. Complete requests go to a fixed set of handler threads,
    started with the server; no connection ever starts a thread.

    Every limit is enforced while the request is read, never after: the head of a request must
    arrive whole, within its byte and line limits, before the request deadline; a body is read
    only when it has a Content-Length within the limit, no content coding, and room in the budget
    of body bytes held at once, in all and per client network (see BodyBudget). Connections are
    bounded in all and per client network; one that only waits gives way to a newcomer (see
    ConnectionLimiter). Requests on one connection are answered in order, pipelined or not.
*/
class HttpsServer
{
public:
    struct Limits
    {
        std::size_t maxHeaderBytes = 16 * 1024; // request line and header lines together
        std::size_t maxHeaderCount = 64;
        std::size_t maxBodyBytes = 1024 * 1024;
        std::size_t maxBodyBytesInFlight = 32 * 1024 * 1024;          // all connections together
        std::size_t maxBodyBytesInFlightPerNetwork = 4 * 1024 * 1024; // one client network's share
        std::chrono::milliseconds requestTimeout { 10'000 };          // the handshake, or a whole request from its first byte
        std::chrono::milliseconds idleTimeout { 5'000 };              // waiting for the next request on a connection
        std::chrono::milliseconds writeTimeout { 10'000 };
        std::chrono::milliseconds lingerTimeout { 2'000 }; // dropping what follows the last answer
        std::size_t maxConnections = 4096;                 // lowered to what the descriptor limit allows
        std::size_t maxConnectionsPerNetwork = 64;
        std::size_t handlerThreads = 4;
        int listenBacklog = 1024;
    };

    using Handler = std::function<HttpResponse (const HttpRequest&)>;
    using Logger = std::function<void (const HttpRequest&, const HttpResponse&)>;

    HttpsServer (Limits limits, Handler handler, const std::string& certificateFile, const std::string& keyFile);
    ~HttpsServer();

    /** False when the certificate or the key could not be loaded. */
    bool isValid() const { return context != nullptr; }

    /** Headers added to every answer. */
    void setDefaultHeaders (std::vector<std::pair<std::string, std::string>> headers);

    /** Called after each answer went out, on the event loop's thread. Set before run(). */
    void setLogger (Logger logger);

    /** Listens on one numeric address (IPv4 or IPv6); port 0 picks a free one. Returns the port,
        or -1 with errno telling why. May be called more than once before run(). */
    int bind (const std::string& address, int port);

    /** Closes what bind() opened. */
    void closeListeners();

    /** Serves until stop(); returns once every connection has been closed. */
    bool run();

    /** Ends run() and every connection; may be called from any thread, also before run(). */
    void stop();

    /** How many connections may be open at once: the limit, or less where the process may
        not open that many descriptors. */
    std::size_t connectionCapacity() const;

private:
    Limits limits;
    Handler handler;
    Logger logger;
    std::vector<std::pair<std::string, std::string>> defaultHeaders;
    SSL_CTX* context = nullptr;
    std::vector<int> listeners;
    int stopSignal = -1;

    std::mutex runLock; // held while run() serves, so that the destructor waits for it

    HttpsServer (const HttpsServer&) = delete;
    HttpsServer& operator= (const HttpsServer&) = delete;
};
