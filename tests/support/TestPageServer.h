#pragma once

#include "ServerThread.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib
{
    class Server;
}

/**
    A small HTTP server on 127.0.0.1 that serves fixed pages to the web view under test and
    counts the requests for each path. Pages are sent with "Cache-Control: no-store", so every
    load the web view makes reaches the server.
*/
class TestPageServer
{
public:
    /** Listens on a free port, or on the given one. */
    explicit TestPageServer (int port = 0);
    ~TestPageServer();

    bool isListening() const noexcept { return port > 0; }

    void addPage (const std::string& path, const std::string& html);

    juce::String getAddress (const std::string& path) const;
    int getRequestCount (const std::string& path) const;

    /** A port on 127.0.0.1 on which nothing listens (right after this call). */
    static int findClosedPort();

private:
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<ServerThread> serverThread;
    int port = -1;

    mutable std::mutex lock;
    std::map<std::string, std::string> pages;
    std::map<std::string, int> requestCounts;

    JUCE_DECLARE_NON_COPYABLE (TestPageServer)
};
