#include "TestPageServer.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TestPageServer::TestPageServer (int portToUse)
    : server (std::make_unique<httplib::Server>())
{
    server->Get (".*", [this] (const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard<std::mutex> guard (lock);
        ++requestCounts[request.path];

        const auto page = pages.find (request.path);

        // Unknown paths get a 404 with no body.
        if (page == pages.end())
        {
            response.status = 404;
            return;
        }

        response.set_header ("Cache-Control", "no-store");
        response.set_content (page->second, "text/html; charset=utf-8");
    });

    if (portToUse > 0)
        port = server->bind_to_port ("127.0.0.1", portToUse) ? portToUse : -1;
    else
        port = server->bind_to_any_port ("127.0.0.1");

    if (port > 0)
        serverThread = std::make_unique<ServerThread> (*server);
}

TestPageServer::~TestPageServer()
{
    // First, while the handlers can still reach what they note down.
    serverThread.reset();
}

void TestPageServer::addPage (const std::string& path, const std::string& html)
{
    const std::lock_guard<std::mutex> guard (lock);
    pages[path] = html;
}

juce::String TestPageServer::getAddress (const std::string& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + juce::String (path);
}

int TestPageServer::getRequestCount (const std::string& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto count = requestCounts.find (path);
    return count != requestCounts.end() ? count->second : 0;
}

int TestPageServer::findClosedPort()
{
    const auto fd = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    int port = -1;

    // With the zeroed address's port 0 the kernel picks a free port; the socket never listens and
    // is closed before returning, so connecting to that port is refused until something else takes
    // it.
    if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);

    close (fd);
    return port;
}
