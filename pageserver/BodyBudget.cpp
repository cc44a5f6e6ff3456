/*
 * Counts the body bytes taken, in all and per network. tryTake grants a share only when both
 * limits leave room, and giveBack returns it with the same network and count.
 */
#include "BodyBudget.h"

#include <algorithm>

BodyBudget::BodyBudget (std::size_t maxTotal, std::size_t maxPerNetwork)
    : maxBytes (maxTotal),
      maxBytesPerNetwork (maxPerNetwork)
{
}

bool BodyBudget::tryTake (const std::string& network, std::size_t bytes)
{
    if (bytes == 0)
        return true;

    const auto found = perNetwork.find (network);
    const std::size_t networkBytes = found == perNetwork.end() ? 0 : found->second;

    // Comparing against the room left, rather than adding to the totals, cannot overflow. Since
    // total never passes maxBytes, the subtraction stays non-negative.
    if (bytes > maxBytes - total || bytes > maxBytesPerNetwork - std::min (networkBytes, maxBytesPerNetwork))
        return false;

    total += bytes;
    perNetwork[network] = networkBytes + bytes;
    return true;
}

void BodyBudget::giveBack (const std::string& network, std::size_t bytes)
{
    if (bytes == 0)
        return;

    total -= bytes;

    if (auto found = perNetwork.find (network); found != perNetwork.end() && (found->second -= bytes) == 0)
        perNetwork.erase (found);
}
