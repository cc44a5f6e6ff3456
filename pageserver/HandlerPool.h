#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

/**
    A fixed set of threads that run the request handler (which reads and writes files), so that
    a slow disk holds up only the requests that wait for it, never the event loop that carries
    every connection. All threads start with the pool; no request ever starts one. When the
    system lets none start, requests are handled on the caller's thread instead.

    Finished answers wait in the pool until the event loop takes them; an eventfd becomes
    readable whenever some wait.
*/
class HandlerPool
{
public:
    using Handler = std::function<HttpResponse (const HttpRequest&)>;
    using Finished = std::pair<std::uint64_t, HttpResponse>;

    HandlerPool (const Handler& handler, std::size_t threadCount);

    /** Lets the requests still queued finish, then joins the threads. */
    ~HandlerPool();

    /** Readable while finished answers wait. */
    int readyDescriptor() const { return readySignal; }

    std::size_t threadCount() const { return threads.size(); }

    void submit (std::uint64_t connection, HttpRequest request);

    std::vector<Finished> takeFinished();

private:
    void work();
    HttpResponse handle (const HttpRequest& request) const;
    void finish (std::uint64_t connection, HttpResponse response);

    const Handler& handler;
    int readySignal = -1;

    std::mutex lock;
    std::condition_variable requestQueued;
    std::deque<std::pair<std::uint64_t, HttpRequest>> queued;
    std::vector<Finished> finished;
    bool stopping = false;

    std::vector<std::thread> threads;

    HandlerPool (const HandlerPool&) = delete;
    HandlerPool& operator= (const HandlerPool&) = delete;
};
