/*
 * Keeps a token count per client under one mutex, refilled at perSecond up to capacity. tryTake
 * sweeps idle entries, refills the client's bucket and spends one token; secondsUntilNext refills
 * and works out the wait for the next whole token.
 */
#include "UploadRateLimiter.h"

#include <algorithm>
#include <cmath>

// A negative rate becomes 0, which means no refill, and a burst of 0 becomes 1. For example, 6
// uploads a minute gives a perSecond of 0.1.
UploadRateLimiter::UploadRateLimiter (double uploadsPerMinute, std::size_t burst)
    : perSecond (std::max (uploadsPerMinute, 0.0) / 60.0),
      capacity (static_cast<double> (std::max<std::size_t> (burst, 1)))
{
}

UploadRateLimiter::Bucket& UploadRateLimiter::refilled (const std::string& client, Clock::time_point now)
{
    // A client seen for the first time starts with a full bucket.
    auto [found, isNew] = buckets.try_emplace (client, Bucket { capacity, now });
    auto& bucket = found->second;

    if (! isNew && now > bucket.updated)
    {
        const std::chrono::duration<double> elapsed = now - bucket.updated;
        bucket.tokens = std::min (capacity, bucket.tokens + elapsed.count() * perSecond);
        bucket.updated = now;
    }

    return bucket;
}

void UploadRateLimiter::forgetFullBuckets (Clock::time_point now)
{
    if (now - lastSweep < std::chrono::seconds (60))
        return;

    lastSweep = now;

    for (auto i = buckets.begin(); i != buckets.end();)
    {
        const std::chrono::duration<double> elapsed = now - i->second.updated;

        // A bucket that would be full by now is dropped, because try_emplace recreates it full and
        // nothing is lost.
        if (i->second.tokens + elapsed.count() * perSecond >= capacity)
            i = buckets.erase (i);
        else
            ++i;
    }
}

bool UploadRateLimiter::tryTake (const std::string& client, Clock::time_point now)
{
    const std::lock_guard<std::mutex> guard (lock);
    forgetFullBuckets (now);
    auto& bucket = refilled (client, now);

    if (bucket.tokens < 1.0)
        return false;

    bucket.tokens -= 1.0;
    return true;
}

int UploadRateLimiter::secondsUntilNext (const std::string& client, Clock::time_point now)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto& bucket = refilled (client, now);

    if (bucket.tokens >= 1.0 || perSecond <= 0.0)
        return 1;

    // For example, 0.5 tokens at 0.1 per second gives ceil (0.5 / 0.1) = 5 seconds.
    return std::max (1, static_cast<int> (std::ceil ((1.0 - bucket.tokens) / perSecond)));
}
