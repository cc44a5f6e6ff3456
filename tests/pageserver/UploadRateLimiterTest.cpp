/*
 * Checks UploadRateLimiter's per-client bucket at fixed instants. It expects three takes at once,
 * then a refusal with one second reported until the next take. Another client key gets a bucket of
 * its own. The bucket refills at one take a second and, after a long pause, only up to the burst.
 */
#include "UploadRateLimiter.h"

#include <gtest/gtest.h>

namespace
{
    using namespace std::chrono_literals;

    TEST (UploadRateLimiter, GivesEachClientItsBurstThenItsSteadyRate)
    {
        UploadRateLimiter limiter (60.0, 3); // one a second after a burst of three
        const auto start = UploadRateLimiter::Clock::now();

        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (limiter.tryTake ("127.0.0.1", start)) << i;

        EXPECT_FALSE (limiter.tryTake ("127.0.0.1", start));
        EXPECT_EQ (limiter.secondsUntilNext ("127.0.0.1", start), 1);
        EXPECT_TRUE (limiter.tryTake ("::1", start)) << "another client has a bucket of its own";

        // The burst was spent at start, so 0.9 s later less than one take has refilled. At 1.1 s
        // one has, and taking it leaves too little for 1.2 s.
        EXPECT_FALSE (limiter.tryTake ("127.0.0.1", start + 900ms));
        EXPECT_TRUE (limiter.tryTake ("127.0.0.1", start + 1100ms));
        EXPECT_FALSE (limiter.tryTake ("127.0.0.1", start + 1200ms));

        // A long pause refills the bucket only up to the burst.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (limiter.tryTake ("127.0.0.1", start + 1h)) << i;

        EXPECT_FALSE (limiter.tryTake ("127.0.0.1", start + 1h));
    }
}
