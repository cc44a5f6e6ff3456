#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

/**
    The bytes of request bodies that the server holds in memory at once: in all, and per client
    network, so that a few slow uploads from one place cannot take what everyone else needs.
    A body's share is taken when its head announces its length, before any of it is read, and
    given back once the request has been answered.

    Not thread-safe: the server's event loop alone uses it.
*/
class BodyBudget
{
public:
    BodyBudget (std::size_t maxBytes, std::size_t maxBytesPerNetwork);

    /** Takes the bytes for the network; false (and nothing taken) when either limit is in the way. */
    bool tryTake (const std::string& network, std::size_t bytes);

    void giveBack (const std::string& network, std::size_t bytes);

    std::size_t bytesTaken() const { return total; }

private:
    const std::size_t maxBytes;
    const std::size_t maxBytesPerNetwork;

    std::size_t total = 0;
    std::unordered_map<std::string, std::size_t> perNetwork;
};
