#include "ConnectionLoop.h"

#include "ClientNetwork.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace
{
    // epoll's tag of each descriptor: the fixed ones first, then the listeners, then connections.
    constexpr std::uint64_t stopTag = 0;
    constexpr std::uint64_t answersTag = 1;
    constexpr std::uint64_t firstListenerTag = 2;
    constexpr std::uint64_t firstConnectionId = 1ull << 32;

    // Connections accepted from one listener before the others get their turn.
    constexpr int acceptsPerTurn = 64;
}

ConnectionLoop::ConnectionLoop (const HttpConnection::Shared& sharedToUse, SSL_CTX* contextToUse, const std::vector<int>& listenersToUse,
                                int stopSignalToWatch, HandlerPool& poolToUse, std::size_t capacity)
    : shared (sharedToUse),
      context (contextToUse),
      listeners (listenersToUse),
      stopSignal (stopSignalToWatch),
      pool (poolToUse),
      epoll (::epoll_create1 (EPOLL_CLOEXEC)),
      spareDescriptor (::open ("/dev/null", O_RDONLY | O_CLOEXEC)),
      limiter (capacity, sharedToUse.limits.maxConnectionsPerNetwork),
      nextId (firstConnectionId)
{
}

ConnectionLoop::~ConnectionLoop()
{
    connections.clear();

    if (spareDescriptor >= 0)
        ::close (spareDescriptor);

    if (epoll >= 0)
        ::close (epoll);
}

bool ConnectionLoop::watch (int descriptor, Id id)
{
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = id;
    return ::epoll_ctl (epoll, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

bool ConnectionLoop::run()
{
    if (epoll < 0 || ! watch (stopSignal, stopTag) || ! watch (pool.readyDescriptor(), answersTag))
        return false;

    for (std::size_t i = 0; i < listeners.size(); ++i)
        if (! watch (listeners[i], firstListenerTag + i))
            return false;

    std::array<epoll_event, 256> events;

    for (;;)
    {
        const int count = ::epoll_wait (epoll, events.data(), static_cast<int> (events.size()), waitMilliseconds());

        if (count < 0 && errno != EINTR)
            return false;

        for (int i = 0; i < count; ++i)
        {
            const auto tag = events[static_cast<std::size_t> (i)].data.u64;

            if (tag == stopTag)
                return true;

            if (tag == answersTag)
                takeAnswers();
            else if (tag < firstConnectionId)
                acceptFrom (listeners[tag - firstListenerTag]);
            else if (const auto found = connections.find (tag); found != connections.end())
            {
                found->second.connection->proceed();
                update (tag);
            }
        }

        expireDeadlines();
    }
}

int ConnectionLoop::waitMilliseconds() const
{
    if (deadlines.empty())
        return -1;

    const auto left = deadlines.begin()->first - Clock::now();
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds> (left).count();
    return static_cast<int> (std::clamp<long long> (milliseconds, 0, 60'000));
}

void ConnectionLoop::acceptFrom (int listener)
{
    for (int i = 0; i < acceptsPerTurn; ++i)
    {
        sockaddr_storage peer {};
        socklen_t peerLength = sizeof (peer);
        const int socket = ::accept4 (listener, reinterpret_cast<sockaddr*> (&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);

        if (socket >= 0)
        {
            admit (socket, peer);
            continue;
        }

        if (errno == EMFILE || errno == ENFILE)
            refuseOneWithoutDescriptors (listener);
        else if (errno == EINTR || errno == ECONNABORTED)
            continue;

        return;
    }
}

void ConnectionLoop::refuseOneWithoutDescriptors (int listener)
{
    // Out of descriptors: the listener would stay readable and the connection wait in its
    // queue until its client gives up. The spare descriptor makes room to take it and close it
    // at once, so that the client learns at once.
    if (spareDescriptor < 0)
        return;

    ::close (spareDescriptor);
    const int socket = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

    if (socket >= 0)
        ::close (socket);

    spareDescriptor = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
}

void ConnectionLoop::admit (int socket, const sockaddr_storage& peer)
{
    const auto network = ClientNetwork::of (peer);
    const auto room = limiter.roomFor (network);

    if (! room)
    {
        ::close (socket);
        return;
    }

    for (const auto victim : *room)
        close (victim);

    // Answers are written whole; waiting for more to coalesce only delays them.
    const int on = 1;
    ::setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));

    const auto id = nextId++;
    auto& entry = connections[id];
    entry.connection = std::make_unique<HttpConnection> (shared, context, socket, ClientNetwork::addressText (peer), network);
    limiter.add (id, network);

    // The client's first bytes may be here already.
    entry.connection->proceed();
    update (id);
}

void ConnectionLoop::update (Id id)
{
    auto& entry = connections.at (id);
    auto& connection = *entry.connection;

    if (auto request = connection.takeRequest())
        pool.submit (id, std::move (*request));

    if (connection.isDone())
    {
        close (id);
        return;
    }

    const std::uint32_t wanted = (connection.wantsRead() ? EPOLLIN : 0u) | (connection.wantsWrite() ? EPOLLOUT : 0u);

    if (wanted != entry.events)
    {
        // A connection that waits for its handler is not watched at all: an error on its
        // socket would otherwise be reported again and again until the answer comes.
        epoll_event event {};
        event.events = wanted;
        event.data.u64 = id;
        const int operation = entry.events == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL
                                                                              : EPOLL_CTL_MOD;

        if (::epoll_ctl (epoll, operation, connection.descriptor(), &event) != 0)
        {
            close (id);
            return;
        }

        entry.events = wanted;
    }

    if (const auto deadline = connection.deadline(); deadline != entry.deadline)
    {
        if (entry.deadline)
            deadlines.erase ({ *entry.deadline, id });

        if (deadline)
            deadlines.emplace (*deadline, id);

        entry.deadline = deadline;
    }

    // Only progress (a new stage) sends a connection to the back of the line of those that may
    // give way; a peer that trickles bytes keeps its place at the front.
    if (connection.isWaitingOnly() != entry.waitingOnly || connection.stagesEntered() != entry.stages)
    {
        entry.waitingOnly = connection.isWaitingOnly();
        entry.stages = connection.stagesEntered();
        limiter.setWaiting (id, entry.waitingOnly);
    }
}

void ConnectionLoop::close (Id id)
{
    const auto found = connections.find (id);

    if (found == connections.end())
        return;

    if (found->second.deadline)
        deadlines.erase ({ *found->second.deadline, id });

    limiter.remove (id);
    connections.erase (found); // closing the socket takes it out of epoll
}

void ConnectionLoop::takeAnswers()
{
    for (auto& [id, response] : pool.takeFinished())
    {
        // The connection may have gone meanwhile (the server stops).
        if (const auto found = connections.find (id); found != connections.end())
        {
            found->second.connection->answer (std::move (response));
            update (id);
        }
    }
}

void ConnectionLoop::expireDeadlines()
{
    const auto now = Clock::now();

    while (! deadlines.empty() && deadlines.begin()->first <= now)
    {
        const auto id = deadlines.begin()->second;
        connections.at (id).connection->expire();
        update (id);
    }
}
