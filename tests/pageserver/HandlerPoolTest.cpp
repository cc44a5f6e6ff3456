/*
 * Checks HandlerPool, which runs a handler on requests submitted for connection ids and makes
 * answers readable through a descriptor the caller can poll. takeFinished hands out the answers
 * finished so far, keyed by connection. The parameter is the thread count, including zero.
 */
#include "HandlerPool.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <stdexcept>

namespace
{
    /** Answers every request with its own target as the body; "/throw" throws. */
    HttpResponse echo (const HttpRequest& request)
    {
        // Lets one request show that an exception still yields an answer.
        if (request.target == "/throw")
            throw std::runtime_error ("handler failed");

        HttpResponse response;
        response.body = request.target;
        return response;
    }

    /** Collects the answers for the connections, waiting on the pool's descriptor. */
    std::map<std::uint64_t, HttpResponse> collect (HandlerPool& pool, std::size_t count)
    {
        std::map<std::uint64_t, HttpResponse> answers;

        // Stops once every answer arrived, or when poll times out after ten seconds or fails,
        // which leaves the map short for the caller to catch.
        while (answers.size() < count)
        {
            pollfd ready { pool.readyDescriptor(), POLLIN, 0 };

            if (::poll (&ready, 1, 10'000) != 1)
                break;

            // One readiness may cover several finished answers, so all of them are taken at once.
            for (auto& [connection, response] : pool.takeFinished())
                answers.emplace (connection, std::move (response));
        }

        return answers;
    }

    class HandlerPools : public testing::TestWithParam<std::size_t>
    {};

    TEST_P (HandlerPools, AnswerEveryRequestForItsConnection)
    {
        const HandlerPool::Handler handler = echo;
        HandlerPool pool (handler, GetParam());
        // The pool reports exactly the thread count it was asked for.
        EXPECT_EQ (pool.threadCount(), GetParam());

        for (std::uint64_t i = 0; i < 50; ++i)
        {
            HttpRequest request;
            // Connection 7 throws; every other connection's target is its own number.
            request.target = i == 7 ? "/throw" : "/" + std::to_string (i);
            pool.submit (i, std::move (request));
        }

        const auto answers = collect (pool, 50);
        ASSERT_EQ (answers.size(), 50u);

        for (const auto& [connection, response] : answers)
        {
            if (connection == 7)
            {
                // The throwing handler's connection still gets an answer, with status 500.
                EXPECT_EQ (response.status, 500) << "a handler that throws is answered for";
            }
            else
            {
                EXPECT_EQ (response.body, "/" + std::to_string (connection));
            }
        }
    }

    // No threads at all (the system let none start): the caller's thread handles each request.
    INSTANTIATE_TEST_SUITE_P (HandlerPool, HandlerPools, testing::Values (0, 1, 4));
}
