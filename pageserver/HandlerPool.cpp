/*
 * Runs requests through the handler on worker threads and hands each answer back tagged with its
 * connection id. submit queues a request under the mutex and wakes one worker, which runs the
 * handler unlocked. finish then appends the answer and adds one to the eventfd counter, and the
 * event loop empties both through takeFinished. With no threads, submit does all of this on the
 * caller's thread.
 */
#include "HandlerPool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>

HandlerPool::HandlerPool (const Handler& handlerToUse, std::size_t threadCount)
    : handler (handlerToUse),
      readySignal (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    for (std::size_t i = 0; i < threadCount; ++i)
    {
        try
        {
            threads.emplace_back ([this] { work(); });
        }
        catch (const std::system_error&)
        {
            // Out of threads (a task limit): serve with those that started.
            break;
        }
    }
}

HandlerPool::~HandlerPool()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock so a worker between its check and its wait cannot miss it; workers
        // still empty the queue before they return.
        stopping = true;
    }

    requestQueued.notify_all();

    for (auto& thread : threads)
        thread.join();

    ::close (readySignal);
}

void HandlerPool::submit (std::uint64_t connection, HttpRequest request)
{
    if (threads.empty())
    {
        // finish still signals the eventfd, so the loop picks this answer up through the same path
        // as a worker's.
        finish (connection, handle (request));
        return;
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        queued.emplace_back (connection, std::move (request));
    }

    requestQueued.notify_one();
}

std::vector<HandlerPool::Finished> HandlerPool::takeFinished()
{
    std::uint64_t count = 0;
    // The counter is reset before the list is taken. An answer finished in between is taken now
    // and costs only one empty wakeup; reading afterwards could clear the signal of an answer
    // still waiting.
    [[maybe_unused]] const auto read = ::read (readySignal, &count, sizeof (count));

    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (finished, {});
}

void HandlerPool::work()
{
    for (;;)
    {
        std::unique_lock<std::mutex> guard (lock);
        requestQueued.wait (guard, [this] { return stopping || ! queued.empty(); });

        // Empty here means stopping was set: the queue is drained before any worker returns.
        if (queued.empty())
            return;

        auto [connection, request] = std::move (queued.front());
        queued.pop_front();
        guard.unlock();

        auto response = handle (request);
        request = {}; // its body is given back to the budget once the answer is taken
        finish (connection, std::move (response));
    }
}

HttpResponse HandlerPool::handle (const HttpRequest& request) const
{
    try
    {
        return handler (request);
    }
    catch (...)
    {
        // Any exception from the handler becomes a 500, so no worker thread ends by throwing.
        return HttpResponse::error (500, "the server could not answer");
    }
}

void HandlerPool::finish (std::uint64_t connection, HttpResponse response)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        finished.emplace_back (connection, std::move (response));
    }

    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (readySignal, &one, sizeof (one));
}
