/*
 * Tracks open connections by id, with a count per network and a list of waiting connections in the
 * order they began waiting. roomFor picks victims from the front of that list, and setWaiting
 * moves a connection to the back or takes it out.
 */
#include "ConnectionLimiter.h"

#include <algorithm>

ConnectionLimiter::ConnectionLimiter (std::size_t maxTotal, std::size_t maxPerNetwork)
    : maxConnections (std::max<std::size_t> (maxTotal, 1)),
      maxConnectionsPerNetwork (std::max<std::size_t> (maxPerNetwork, 1))
{
}

std::optional<ConnectionLimiter::Id> ConnectionLimiter::longestWaiting (const std::string* network,
                                                                        const std::vector<Id>& excluded) const
{
    // The first match is the one that has waited longest; busy connections are not in the list at
    // all.
    for (const auto id : waiting)
        if ((network == nullptr || connections.at (id).network == *network)
            && std::find (excluded.begin(), excluded.end(), id) == excluded.end())
            return id;

    return std::nullopt;
}

std::optional<std::vector<ConnectionLimiter::Id>> ConnectionLimiter::roomFor (const std::string& network) const
{
    std::vector<Id> leaving;
    const auto found = perNetwork.find (network);

    if (found != perNetwork.end() && found->second >= maxConnectionsPerNetwork)
    {
        const auto victim = longestWaiting (&network, leaving);

        if (! victim)
            return std::nullopt;

        leaving.push_back (*victim);
    }

    // Victims already chosen no longer count, and passing them as excluded stops one connection
    // from being chosen twice. Example: with a total limit of 2 and a per-network limit of 1, if X
    // is the only waiting connection of the newcomer's network and one busy connection belongs to
    // another, X is chosen for the network, leaving 1 of 2.
    if (connections.size() - leaving.size() >= maxConnections)
    {
        const auto victim = longestWaiting (nullptr, leaving);

        if (! victim)
            return std::nullopt;

        leaving.push_back (*victim);
    }

    return leaving;
}

void ConnectionLimiter::add (Id id, const std::string& network)
{
    connections[id] = { network, std::nullopt };
    ++perNetwork[network];
    setWaiting (id, true);
}

void ConnectionLimiter::remove (Id id)
{
    const auto found = connections.find (id);

    if (found == connections.end())
        return;

    setWaiting (id, false);

    if (--perNetwork[found->second.network] == 0)
        perNetwork.erase (found->second.network);

    connections.erase (found);
}

void ConnectionLimiter::setWaiting (Id id, bool isWaiting)
{
    auto& entry = connections.at (id);

    // std::list iterators stay valid while other elements come and go, so the stored iterator can
    // erase this id directly. Setting a waiting connection waiting again moves it to the back.
    if (entry.inLine)
        waiting.erase (*entry.inLine);

    entry.inLine.reset();

    if (isWaiting)
        entry.inLine = waiting.insert (waiting.end(), id);
}
