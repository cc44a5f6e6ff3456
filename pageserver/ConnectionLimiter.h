#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/**
    Which connections the server holds, in all and per client network, and which of them may
    give way to a new one.

    A connection that is only waiting (for its TLS handshake, for a request head, between
    requests, or being drained after a refusal) costs the server a descriptor and nothing else,
    so a new connection is never turned away for such ones: when the network of the newcomer or
    the server as a whole is at its limit, the connection that has waited longest without
    getting anywhere gives way. Trickling clients therefore hold their places only until
    someone else needs them. Only when every connection in the way is busy (reading a body,
    being answered) is the newcomer refused.

    Not thread-safe: the server's event loop alone uses it.
*/
class ConnectionLimiter
{
public:
    using Id = std::uint64_t;

    ConnectionLimiter (std::size_t maxConnections, std::size_t maxConnectionsPerNetwork);

    /** The connections that must close before one more from the network fits (none or the
        one that has waited longest, of that network or of all); nothing when it cannot fit. */
    std::optional<std::vector<Id>> roomFor (const std::string& network) const;

    /** A new connection, waiting for its handshake. */
    void add (Id id, const std::string& network);
    void remove (Id id);

    /** A connection that made progress starts waiting anew (it goes to the back of the line);
        a busy one is never chosen to give way. */
    void setWaiting (Id id, bool waiting);

    std::size_t size() const { return connections.size(); }

private:
    struct Entry
    {
        std::string network;
        std::optional<std::list<Id>::iterator> inLine;
    };

    std::optional<Id> longestWaiting (const std::string* network, const std::vector<Id>& excluded) const;

    const std::size_t maxConnections;
    const std::size_t maxConnectionsPerNetwork;

    std::unordered_map<Id, Entry> connections;
    std::unordered_map<std::string, std::size_t> perNetwork;
    std::list<Id> waiting; // longest waiting first
};
