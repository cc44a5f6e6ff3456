#include "TestHttpsServer.h"

#include "Polling.h"

#include <httplib.h>
#include <gtest/gtest.h>

TestHttpsServer::TestHttpsServer()
{
    const auto folder = getCertificateFolder();
    const auto certificate = folder.getChildFile ("localhost.pem");
    const auto key = folder.getChildFile ("localhost.key");

    if (! certificate.existsAsFile() || ! key.existsAsFile())
    {
        ADD_FAILURE() << "no test certificate in " << folder.getFullPathName() << ": run scripts/make-test-ca";
        return;
    }

    server = std::make_unique<httplib::SSLServer> (certificate.getFullPathName().toRawUTF8(), key.getFullPathName().toRawUTF8());

    if (! server->is_valid())
    {
        ADD_FAILURE() << "the test certificate in " << folder.getFullPathName() << " cannot be loaded";
        return;
    }

    server->set_pre_routing_handler ([this] (const httplib::Request& request, httplib::Response&) {
        const std::lock_guard<std::mutex> guard (lock);
        requests.push_back (request.method + " " + request.path);
        // Unhandled lets routing go on to the handlers set with onGet, so recording never answers
        // a request itself.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Called once the answer has been written.
    server->set_logger ([this] (const httplib::Request& request, const httplib::Response&) {
        const std::lock_guard<std::mutex> guard (lock);
        ++answerCounts[request.path];
    });

    // Returns -1 when no port could be bound; then no thread starts and isListening is false.
    port = server->bind_to_any_port ("127.0.0.1");

    if (port > 0)
        serverThread = std::make_unique<ServerThread> (*server);
}

TestHttpsServer::~TestHttpsServer()
{
    // First, while the handlers can still reach what they note down.
    serverThread.reset();
}

void TestHttpsServer::onGet (const std::string& pathPattern, Handler handler)
{
    // Without a server (certificate missing) handlers are dropped.
    if (server != nullptr)
        server->Get (pathPattern, std::move (handler));
}

juce::String TestHttpsServer::getAddress (const std::string& path) const
{
    return "https://localhost:" + juce::String (port) + juce::String (path);
}

std::vector<std::string> TestHttpsServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requests;
}

int TestHttpsServer::getAnswerCount (const std::string& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto count = answerCounts.find (path);
    return count != answerCounts.end() ? count->second : 0;
}

bool TestHttpsServer::waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    return Polling::waitUntil (condition, timeoutMs, [] { juce::Thread::sleep (2); });
}

juce::File TestHttpsServer::getCertificateFolder()
{
    return juce::File (BRINDLEWAVER_TEST_CA_DIR);
}

//==============================================================================
TestHttpsServer::Handler HeldAnswer::handler()
{
    // Runs on the server's thread and blocks it; after 30 s without release the body goes out
    // anyway. The lambda holds this, so the HeldAnswer must outlive the server's use of the
    // handler.
    return [this] (const httplib::Request&, httplib::Response& response) {
        requested.signal();
        released.wait (30000);
        response.set_content (text, "text/plain; charset=utf-8");
    };
}
