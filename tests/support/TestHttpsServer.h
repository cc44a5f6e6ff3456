#pragma once

#include "ServerThread.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib
{
    class SSLServer;
    struct Request;
    struct Response;
}

/**
    An HTTPS server on 127.0.0.1 with the localhost certificate of the project's test
    certificate authority (scripts/make-test-ca, which also puts the authority into the system
    trust store). Clients that trust the system store, as the framework's URL streams and the web
    view do, reach it as "https://localhost:<port>" without being told about the authority.

    Each path answers with its handler; any other path gets a 404 with no body. The server keeps
    the order of the requests it received and counts the answers it has sent for each path.
*/
class TestHttpsServer
{
public:
    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    /** Listens on a free port. */
    TestHttpsServer();
    ~TestHttpsServer();

    bool isListening() const noexcept { return port > 0; }

    /** Answers GET requests for the path (an exact path, or a regular expression). Set the
        handlers before the requests come. */
    void onGet (const std::string& pathPattern, Handler handler);

    /** "https://localhost:<port>" followed by the path. */
    juce::String getAddress (const std::string& path) const;

    /** "GET /path" for every request received so far, in the order they arrived. */
    std::vector<std::string> getRequests() const;

    /** How many answers have gone out for the path. */
    int getAnswerCount (const std::string& path) const;

    /** Runs until the condition holds or 20 s have passed; returns the condition's last value. */
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000);

    /** The folder with the test authority and its localhost certificate. */
    static juce::File getCertificateFolder();

private:
    std::unique_ptr<httplib::SSLServer> server;
    std::unique_ptr<ServerThread> serverThread;
    int port = -1;

    mutable std::mutex lock;
    std::vector<std::string> requests;
    std::map<std::string, int> answerCounts;

    JUCE_DECLARE_NON_COPYABLE (TestHttpsServer)
};

/**
    An answer that the test lets go: the handler reports that the request has arrived, then
    holds it until release() (or 30 s) before it sends the body.
*/
class HeldAnswer
{
public:
    explicit HeldAnswer (std::string body) : text (std::move (body)) {}

    TestHttpsServer::Handler handler();

    bool waitUntilRequested (int timeoutMs = 20000) { return requested.wait (timeoutMs); }
    void release() { released.signal(); }

private:
    std::string text;
    juce::WaitableEvent requested { true }, released { true };
};
