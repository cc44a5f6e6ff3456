#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

/**
    A token bucket per client address: a client may upload a burst at once and then at a steady
    rate. Clients whose bucket is full again are forgotten, so the table stays as small as the
    number of clients that uploaded lately.
*/
class UploadRateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    UploadRateLimiter (double uploadsPerMinute, std::size_t burst);

    /** Takes one upload from the client's bucket; false when it is empty. */
    bool tryTake (const std::string& client, Clock::time_point now = Clock::now());

    /** Whole seconds until the client may upload again (at least 1). */
    int secondsUntilNext (const std::string& client, Clock::time_point now = Clock::now());

private:
    struct Bucket
    {
        double tokens;
        Clock::time_point updated;
    };

    Bucket& refilled (const std::string& client, Clock::time_point now);
    void forgetFullBuckets (Clock::time_point now);

    const double perSecond;
    const double capacity;

    std::mutex lock;
    std::unordered_map<std::string, Bucket> buckets;
    Clock::time_point lastSweep;

    UploadRateLimiter (const UploadRateLimiter&) = delete;
    UploadRateLimiter& operator= (const UploadRateLimiter&) = delete;
};
