// The code download worker against a real HTTPS server on localhost, whose certificate comes
// from the test authority that the system trusts, with the real processor and Csound. Only the
// clipboard is a fake: it records what the worker writes.

#include "Clipboard.h"
#include "CodeDownload.h"
#include "processor/ProcessorFixture.h"
#include "support/TestHttpsServer.h"
#include "support/TestPageServer.h"

#include <httplib.h>

#include <optional>

using namespace processortest;

namespace
{
    // The fake clipboard starts with this text, so a case can tell that a worker left the
    // clipboard as it was.
    constexpr const char* leftOnClipboard = "BRIN_DL|the message that started the download";

    /** Output = the channel "level" plus 0.5 × "offset"; a gain of 0.5 does nothing to it. */
    const juce::String previousCode = levelCsd();

    /** Output = input × the channel "gain". */
    const juce::String downloadedCode = gainCsd();

    // The same numbers are set as the channels "level" and "gain" in EditorSide. So the old code
    // outputs 0.25 and the downloaded code outputs 1 × 0.5, and the output tells which engine
    // plays.
    constexpr float previousEngineOutput = 0.25f;  // level 0.25, input ignored
    constexpr float downloadedEngineOutput = 0.5f; // input 1 × gain 0.5

    // The worker writes from its own thread while the test reads, so text and writes are guarded
    // by one lock. Every write is kept in order, so a test can count how many hand-overs cleared
    // it.
    class RecordingClipboard : public Clipboard
    {
    public:
        juce::String getText() override
        {
            const juce::ScopedLock hold (lock);
            return text;
        }

        void setText (const juce::String& newText) override
        {
            {
                const juce::ScopedLock hold (lock);
                text = newText;
                writes.add (newText);
            }

            wrote.signal();
        }

        juce::StringArray getWrites() const
        {
            const juce::ScopedLock hold (lock);
            return writes;
        }

        /** Waits until the clipboard has been written to this many times in all. */
        bool waitForWrites (int count)
        {
            // This polls the total number of writes since construction, not the number of writes
            // since the call.
            return TestHttpsServer::waitFor ([this, count] { return getWrites().size() >= count; });
        }

    private:
        juce::CriticalSection lock;
        juce::String text { leftOnClipboard };
        juce::StringArray writes;
        juce::WaitableEvent wrote;
    };

    /** A processor playing earlier code, the fake clipboard and the token an editor of that
        processor would share with its workers. */
    struct EditorSide
    {
        // The first takeCompileResult discards the previous code's result, so the result a test
        // takes afterwards belongs to the download alone.
        EditorSide()
        {
            prepare (processor);
            processor.setCsdCode (previousCode);
            processor.updateCsoundCode (previousCode);
            processor.takeCompileResult();
            processor.updateControlValue ("level", previousEngineOutput);
            processor.updateControlValue ("gain", downloadedEngineOutput);
        }

        void closeEditor()
        {
            // Revoking the shared token is all that closing the editor amounts to here.
            token->revoke();
        }

        /** Waits until no worker holds a share of the token any more: their jobs have returned. */
        bool waitForWorkersToEnd()
        {
            // Each worker holds its own copy of the shared pointer. A count of 1 means only this
            // struct's copy is left.
            return TestHttpsServer::waitFor ([this] { return token.use_count() == 1; });
        }

        /** The output of the engine that plays now, for an input of 1. */
        float output() { return render (processor).first; }

        BrindlewaverAudioProcessor processor;
        RecordingClipboard clipboard;
        // The token is declared after processor and clipboard, so both exist when it is built.
        std::shared_ptr<DownloadToken> token = std::make_shared<DownloadToken> (processor, clipboard);
    };

    void answer (httplib::Response& response, int status, const std::string& body)
    {
        response.status = status;
        response.set_content (body, "text/plain; charset=utf-8");
    }

    // For ASCII text, each character followed by a zero byte is its 16-bit code unit, low byte
    // first. For example, "ab" becomes ff fe 61 00 62 00.
    std::string utf16LittleEndianWithMark (const juce::String& text)
    {
        std::string bytes = "\xff\xfe";

        for (auto c : text) // the test texts are ASCII
        {
            bytes += static_cast<char> (c);
            bytes += '\0';
        }

        return bytes;
    }

    TEST (CodeDownload, EachKindOfAnswerIsHandedOverOrReportedAsAFailureThatChangesNothingElse)
    {
        TestHttpsServer server;
        ASSERT_TRUE (server.isListening());

        const std::string code = downloadedCode.toStdString();
        const std::string notFoundPage = "404 Not Found: no such code\n";
        // A CSD whose compile fails (see its case below). The case checks that the old code and
        // engine survive this.
        const std::string brokenCode = testcsd::make (testcsd::header (32, 2), "outs a(0), a(0)", "i 1 0 {").toStdString();

        server.onGet ("/code.csd", [&] (const httplib::Request&, httplib::Response& r) { answer (r, 200, code); });
        server.onGet ("/missing.csd", [&] (const httplib::Request&, httplib::Response& r) { answer (r, 404, notFoundPage); });
        server.onGet ("/broken.csd", [&] (const httplib::Request&, httplib::Response& r) { answer (r, 200, brokenCode); });
        server.onGet ("/empty.csd", [] (const httplib::Request&, httplib::Response& r) { answer (r, 200, ""); });
        server.onGet ("/utf8-mark.csd", [&] (const httplib::Request&, httplib::Response& r) { answer (r, 200, "\xef\xbb\xbf" + code); });
        server.onGet ("/utf16-mark.csd", [&] (const httplib::Request&, httplib::Response& r) {
            answer (r, 200, utf16LittleEndianWithMark (downloadedCode));
        });

        // /hop/N redirects to /hop/N-1; /hop/0 is the code. Every redirect carries a body of its
        // own, so that following one too few or too many would show.
        server.onGet (R"(/hop/(\d+))", [&] (const httplib::Request& request, httplib::Response& response) {
            // For example, /hop/2 answers 302 to /hop/1, which answers 302 to /hop/0, which
            // answers 200 with the code.
            const auto remaining = std::stoi (request.matches[1].str());

            if (remaining == 0)
                return answer (response, 200, code);

            answer (response, 302, "redirect body " + std::to_string (remaining));
            response.set_header ("Location", server.getAddress ("/hop/" + std::to_string (remaining - 1)).toStdString());
        });

        // A port that nothing listens on, so the connection is refused instead of answered.
        const auto closedPort = TestPageServer::findClosedPort();

        struct Case
        {
            const char* what;
            juce::String address;
            std::optional<juce::String> handedOver; // the text that was compiled, if any
            bool compiles;                          // its compile succeeds
            std::vector<std::string> requests;      // what the server saw
            const char* failure = "";               // else what the failed result says
        };

        // The paths run from `from` down to `to`. For example, hops (6, 1) is the six requests
        // /hop/6 … /hop/1, and /hop/0 is never asked for.
        const auto hops = [] (int from, int to) {
            std::vector<std::string> paths;

            for (int n = from; n >= to; --n)
                paths.push_back ("GET /hop/" + std::to_string (n));

            return paths;
        };

        const Case cases[] = {
            { "200 with code", server.getAddress ("/code.csd"), downloadedCode, true, { "GET /code.csd" } },
            { "404 with a body: not code", server.getAddress ("/missing.csd"), std::nullopt, false, { "GET /missing.csd" }, "the server answered with HTTP status 404." },
            { "200 with code that crashes Csound: fails to compile, the old code and engine stay",
              server.getAddress ("/broken.csd"),
              juce::String (brokenCode),
              false,
              { "GET /broken.csd" } },
            { "200 with an empty body", server.getAddress ("/empty.csd"), std::nullopt, false, { "GET /empty.csd" }, "the server sent an empty text." },
            { "refused connection", "https://localhost:" + juce::String (closedPort) + "/code.csd", std::nullopt, false, {}, "no answer from https://localhost:" },
            { "UTF-8 byte-order mark: dropped", server.getAddress ("/utf8-mark.csd"), downloadedCode, true, { "GET /utf8-mark.csd" } },
            { "UTF-16 byte-order mark: decoded", server.getAddress ("/utf16-mark.csd"), downloadedCode, true, { "GET /utf16-mark.csd" } },
            { "5 redirects: all followed", server.getAddress ("/hop/5"), downloadedCode, true, hops (5, 0) },
            // The URL client gives up when a sixth redirect comes: no text at all, not even that
            // redirect's own body.
            { "6 redirects: the sixth is not followed", server.getAddress ("/hop/6"), std::nullopt, false, hops (6, 1), "the server answered with HTTP status 302." },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // The server keeps requests from all cases. Slicing from this count at the check below
            // leaves only this case's requests.
            const auto requestsBefore = server.getRequests().size();

            EditorSide editor;
            // The job runs on this thread, so everything it does is finished when it returns.
            CodeDownload::downloadCodeJob (c.address, editor.token);

            const auto allRequests = server.getRequests();
            EXPECT_EQ (std::vector<std::string> (allRequests.begin() + (long) requestsBefore, allRequests.end()), c.requests);

            const auto result = editor.processor.takeCompileResult();

            if (c.handedOver.has_value())
            {
                // A hand-over writes the clipboard exactly once, with an empty text.
                EXPECT_EQ (editor.clipboard.getWrites(), juce::StringArray (juce::String())) << "cleared once";
                // Broken code is compiled, but the stored code goes back to the previous code.
                EXPECT_EQ (editor.processor.getCsdCode(), c.compiles ? *c.handedOver : previousCode) << "only code that plays stays";
                ASSERT_TRUE (result.has_value()) << "no compile";
                EXPECT_EQ (result->succeeded, c.compiles) << result->log;
            }
            else
            {
                EXPECT_TRUE (editor.clipboard.getWrites().isEmpty());
                // No hand-over took place, so the clipboard still holds its starting text.
                EXPECT_EQ (editor.clipboard.getText(), leftOnClipboard);
                EXPECT_EQ (editor.processor.getCsdCode(), previousCode);
                ASSERT_TRUE (result.has_value()) << "the page hears nothing";
                EXPECT_FALSE (result->succeeded);
                // A failed download is reported as a failed compile result. For the refused
                // connection, only a prefix is matched, because the port follows it.
                EXPECT_TRUE (result->log.startsWith ("The code could not be downloaded: ")) << result->log;
                EXPECT_TRUE (result->log.contains (c.failure)) << result->log;
            }

            EXPECT_TRUE (editor.processor.isEngineRunning());
            // The engine keeps running in every case. The output is 0.5 only when the new code
            // compiled, and 0.25 otherwise.
            EXPECT_EQ (editor.output(), c.compiles ? downloadedEngineOutput : previousEngineOutput);
        }
    }

    TEST (CodeDownload, AWorkerWhoseEditorClosedDuringTheDownloadDropsItsText)
    {
        HeldAnswer held (downloadedCode.toStdString());
        TestHttpsServer server;
        ASSERT_TRUE (server.isListening());
        server.onGet ("/code.csd", held.handler());

        EditorSide editor;
        // start runs the job on another thread. The held answer keeps the download waiting until
        // release.
        ASSERT_TRUE (CodeDownload::start (server.getAddress ("/code.csd"), editor.token));
        ASSERT_TRUE (held.waitUntilRequested());

        // The token is revoked before the answer is let go, so the text arrives after the editor
        // has closed.
        editor.closeEditor();
        held.release();

        ASSERT_TRUE (editor.waitForWorkersToEnd());
        // The answer went out, so the code did reach the worker, yet nothing below changes.
        EXPECT_EQ (server.getAnswerCount ("/code.csd"), 1) << "the code did arrive";
        EXPECT_TRUE (editor.clipboard.getWrites().isEmpty());
        EXPECT_EQ (editor.clipboard.getText(), leftOnClipboard) << "left for the next editor";
        EXPECT_EQ (editor.processor.getCsdCode(), previousCode);
        // Not even a failure is reported for a dropped download.
        EXPECT_FALSE (editor.processor.takeCompileResult().has_value());
        EXPECT_EQ (editor.output(), previousEngineOutput);
    }

    TEST (CodeDownload, ClosingTheEditorDuringAHandOverWaitsUntilTheCompileHasEnded)
    {
        TestHttpsServer server;
        ASSERT_TRUE (server.isListening());
        server.onGet ("/code.csd", [] (const httplib::Request&, httplib::Response& r) { answer (r, 200, downloadedCode.toStdString()); });

        // With no code and no engine beforehand, a running engine afterwards can only come from
        // the handed-over code.
        BrindlewaverAudioProcessor processor; // no engine yet
        prepare (processor);
        RecordingClipboard clipboard;
        auto token = std::make_shared<DownloadToken> (processor, clipboard);

        // With the processor's data lock taken here, the worker stops inside its hand-over,
        // after clearing the clipboard and before it stores the code.
        std::optional<LockHolder> dataHold;
        dataHold.emplace (ProcessorTestAccess::dataLock (processor));

        ASSERT_TRUE (CodeDownload::start (server.getAddress ("/code.csd"), token));
        ASSERT_TRUE (clipboard.waitForWrites (1));
        // tryEnter probes the token lock without keeping it. The lock is let go again at once if
        // the probe got it.
        const auto tokenWasFree = token->tokenLock.tryEnter();

        if (tokenWasFree)
            token->tokenLock.exit();

        EXPECT_FALSE (tokenWasFree) << "the hand-over does not hold the token";

        struct AtClose
        {
            juce::String code;
            bool engineRunning = false;
        } atClose;

        juce::WaitableEvent closed;
        // revoke runs on its own thread because it is expected to block. The code and engine state
        // are read as soon as it returns, before anything else can change them.
        std::thread closing ([&] {
            token->revoke();
            atClose = { processor.getCsdCode(), processor.isEngineRunning() };
            closed.signal();
        });

        // Still unsignalled after 300 ms means revoke is waiting on the hand-over.
        EXPECT_FALSE (closed.wait (300)) << "closing went ahead of the hand-over";

        // Releasing the data lock lets the hand-over store and compile the code, after which
        // revoke can return.
        dataHold.reset();
        closing.join();

        EXPECT_EQ (atClose.code, downloadedCode);
        EXPECT_TRUE (atClose.engineRunning) << "closing ended before the new engine was in place";

        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value()) << "the result waits for the next editor";
        EXPECT_TRUE (result->succeeded) << result->log;

        // With a gain of 0.5 and an input of 1, the new engine gives 0.5.
        processor.updateControlValue ("gain", 0.5);
        EXPECT_EQ (render (processor).first, 0.5f);

        EXPECT_TRUE (TestHttpsServer::waitFor ([&] { return token.use_count() == 1; }));
        // One empty write: the single hand-over cleared the clipboard once.
        EXPECT_EQ (clipboard.getWrites(), juce::StringArray (juce::String()));
    }

    TEST (CodeDownload, TwoWorkersHandOverOneAtATimeAndTheLaterHandOverStays)
    {
        HeldAnswer slow (downloadedCode.toStdString());
        TestHttpsServer server;
        ASSERT_TRUE (server.isListening());
        server.onGet ("/slow.csd", slow.handler());
        // The fast answer is the previous code and comes at once. It is the slow answer that has
        // to end up playing.
        server.onGet ("/fast.csd", [] (const httplib::Request&, httplib::Response& r) { answer (r, 200, previousCode.toStdString()); });

        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateControlValue ("level", previousEngineOutput);
        processor.updateControlValue ("gain", downloadedEngineOutput);
        RecordingClipboard clipboard;
        auto token = std::make_shared<DownloadToken> (processor, clipboard);

        // The fast worker's hand-over is held inside (see above) while the slow one's code
        // arrives: the slow one must not start its own hand-over until the first has ended.
        std::optional<LockHolder> dataHold;
        dataHold.emplace (ProcessorTestAccess::dataLock (processor));

        // The slow request is made first and held. The fast request follows, and its hand-over
        // clears the clipboard and then blocks on the data lock.
        ASSERT_TRUE (CodeDownload::start (server.getAddress ("/slow.csd"), token));
        ASSERT_TRUE (slow.waitUntilRequested());
        ASSERT_TRUE (CodeDownload::start (server.getAddress ("/fast.csd"), token));
        ASSERT_TRUE (clipboard.waitForWrites (1));

        slow.release();
        ASSERT_TRUE (TestHttpsServer::waitFor ([&] { return server.getAnswerCount ("/slow.csd") == 1; }));
        // This gives the slow worker time to reach its hand-over. A single write afterwards shows
        // that it waits for the first hand-over instead of clearing the clipboard again.
        juce::Thread::sleep (300);
        EXPECT_EQ (clipboard.getWrites().size(), 1) << "the second hand-over began inside the first";

        dataHold.reset();
        // With the data lock let go, both hand-overs run in turn and both workers end.
        ASSERT_TRUE (TestHttpsServer::waitFor ([&] { return token.use_count() == 1; }));

        EXPECT_EQ (clipboard.getWrites(), juce::StringArray ("", ""));
        // The slow worker's hand-over ran second, so its code and its engine, output 1 × 0.5, are
        // what remain.
        EXPECT_EQ (processor.getCsdCode(), downloadedCode) << "the later hand-over's code stays";
        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_TRUE (result->succeeded) << result->log;
        EXPECT_EQ (render (processor).first, downloadedEngineOutput) << "the later hand-over's engine plays";
    }
}
