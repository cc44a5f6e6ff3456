#pragma once

#include <juce_core/juce_core.h>

#include <thread>

namespace httplib
{
    class Server;
}

/**
    Serves a test's HTTP(S) server, already bound to its port, on a thread of its own until this
    is destroyed. It is constructed only once the server listens, since stop() reaches nothing
    before that.
*/
class ServerThread
{
public:
    explicit ServerThread (httplib::Server& serverToRun);
    ~ServerThread();

private:
    httplib::Server& server;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ServerThread)
};
