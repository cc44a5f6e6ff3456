#pragma once

#include "ConnectionLimiter.h"
#include "HandlerPool.h"
#include "HttpConnection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

/**
    The server's event loop: one epoll instance over the listening sockets, every connection,
    the handler pool's finished answers and the stop signal, with each connection's deadline
    kept in order. It accepts, admits (ConnectionLimiter), moves each connection on when its
    socket is ready, hands complete requests to the pool and their answers back, and closes what
    is done or out of time. Everything here runs on the thread that calls run().
*/
class ConnectionLoop
{
public:
    ConnectionLoop (const HttpConnection::Shared& shared, SSL_CTX* context, const std::vector<int>& listeners,
                    int stopSignal, HandlerPool& pool, std::size_t capacity);
    ~ConnectionLoop();

    /** Serves until the stop signal is readable; returns false when the loop could not start. */
    bool run();

private:
    using Id = std::uint64_t;
    using Clock = HttpConnection::Clock;

    struct Entry
    {
        std::unique_ptr<HttpConnection> connection;
        std::uint32_t events = 0; // registered with epoll; 0: not registered
        std::optional<Clock::time_point> deadline;
        bool waitingOnly = true;
        std::uint64_t stages = 0;
    };

    bool watch (int descriptor, Id id);
    void acceptFrom (int listener);
    void refuseOneWithoutDescriptors (int listener);
    void admit (int socket, const sockaddr_storage& peer);
    void update (Id id);
    void close (Id id);
    void takeAnswers();
    void expireDeadlines();
    int waitMilliseconds() const;

    const HttpConnection::Shared& shared;
    SSL_CTX* const context;
    const std::vector<int> listeners;
    const int stopSignal;
    HandlerPool& pool;

    int epoll = -1;
    int spareDescriptor = -1; // given up for a moment to refuse a connection when out of descriptors
    ConnectionLimiter limiter;
    std::unordered_map<Id, Entry> connections;
    std::set<std::pair<Clock::time_point, Id>> deadlines;
    Id nextId;

    ConnectionLoop (const ConnectionLoop&) = delete;
    ConnectionLoop& operator= (const ConnectionLoop&) = delete;
};
