// The editor window on a private Xvfb display, with the real web view helper (copied beside
// this test), the real page server on the origin the editor was built for, the test
// certificate authority that the system trusts, the real processor and Csound.

#include "PageServer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "WebView.h"
#include "X11ClipboardAccess.h"
#include "processor/ProcessorFixture.h"
#include "support/GuiTestSupport.h"
#include "support/PageServerProcess.h"
#include "support/TestHttpsServer.h"

#include <httplib.h>

#include <atomic>
#include <optional>
#include <regex>

using processortest::LockHolder;

namespace
{
    using Loads = std::vector<juce::String>;

    /** The page's path and query in an address on the editor's origin. */
    std::string targetOf (const juce::String& address)
    {
        return address.fromFirstOccurrenceOf ("://", false, false).fromFirstOccurrenceOf ("/", true, false).toStdString();
    }

    /**
        The editor page's server, run in this process on the editor's origin with the page folder
        of this repository and the test authority's localhost certificate. It notes the requests
        for the page itself (not for its files) as "<status> <target>".
    */
    class OriginPageServer
    {
    public:
        explicit OriginPageServer (int port)
        {
            dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("brindlewaver-editor-test", "", false);

            PageServer::Settings settings;
            settings.pageFolder = BRINDLEWAVER_PAGE_DIR;
            settings.dataFolder = dataFolder.getFullPathName().toStdString();
            settings.onRequest = [this] (const std::string& method, const std::string& target, int status) {
                if (method == "GET" && target.rfind ("/host-ui/?", 0) == 0)
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    pageRequests.push_back (std::to_string (status) + " " + target);
                }
            };

            const auto certificates = TestHttpsServer::getCertificateFolder();
            server = std::make_unique<PageServer> (settings,
                                                   certificates.getChildFile ("localhost.pem").getFullPathName().toStdString(),
                                                   certificates.getChildFile ("localhost.key").getFullPathName().toStdString());

            if (server->isValid() && server->bind ("127.0.0.1", port) == port)
                serverThread = std::thread ([this] { server->run(); ended = true; });
        }

        ~OriginPageServer()
        {
            // A stop that comes before the server has started listening is lost: repeat it.
            while (serverThread.joinable() && ! ended)
            {
                server->stop();
                juce::Thread::sleep (5);
            }

            if (serverThread.joinable())
                serverThread.join();

            dataFolder.deleteRecursively();
        }

        bool isRunning() const { return serverThread.joinable(); }

        /** The requests for the page of one plug-in instance. Only those: the port is the
            machine's, and web views of other test runs may reload their pages from here. */
        std::vector<std::string> getPageRequests (const juce::Uuid& instanceId) const
        {
            const auto key = "&uid=" + instanceId.toString().toStdString() + "&";
            const std::lock_guard<std::mutex> guard (lock);
            std::vector<std::string> found;

            for (const auto& request : pageRequests)
                if (request.find (key) != std::string::npos)
                    found.push_back (request);

            return found;
        }

    private:
        juce::File dataFolder;
        std::unique_ptr<PageServer> server;
        std::thread serverThread;
        std::atomic<bool> ended { false };

        mutable std::mutex lock;
        std::vector<std::string> pageRequests;
    };

    bool somethingListensOn (int port)
    {
        juce::StreamingSocket socket;
        return socket.connect ("127.0.0.1", port, 500);
    }

    class EditorWindow : public ::testing::Test
    {
    protected:
        static inline const juce::Rectangle<int> screenArea { 40, 30, 990, 550 };

        void SetUp() override
        {
            port = PageServerProcess::getEditorOriginPort();
            ASSERT_GT (port, 0) << "these tests need an editor built for https://localhost[:port]";
            ASSERT_FALSE (somethingListensOn (port)) << "another program serves the editor's origin on port " << port;
        }

        void TearDown() override
        {
            editor.reset();
            pageServer.reset();
        }

        void startPageServer()
        {
            pageServer = std::make_unique<OriginPageServer> (port);
            ASSERT_TRUE (pageServer->isRunning()) << "the page server cannot listen on port " << port;
        }

        /** Opens the editor as a host does, not on screen yet, and notes what its web view loads:
            the address, or "error page: " and the text. */
        void openEditor()
        {
            editor.reset (processor.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);

            // The loads are reported through the message loop, which has not run since the
            // editor asked for its page, so nothing is missed.
            view = dynamic_cast<WebView*> (editor->getChildComponent (0));
            ASSERT_NE (view, nullptr);
            view->onPageLoaded = [this] (const juce::String& url) { loads.push_back (url); };
            view->onErrorPageLoaded = [this] (const juce::String& text) { loads.push_back ("error page: " + text); };
            view->onLoadFailed = [this] (const juce::String& url, const juce::String& error) { failures.emplace_back (url, error); };
        }

        void closeEditor()
        {
            editor.reset();
            view = nullptr;
        }

        BrindlewaverAudioProcessorEditor& getEditor() { return dynamic_cast<BrindlewaverAudioProcessorEditor&> (*editor); }

        void showEditor()
        {
            editor->setTopLeftPosition (screenArea.getPosition());
            editor->setVisible (true);

            if (! editor->isOnDesktop())
                editor->addToDesktop (0);
        }

        void hideEditor() { editor->setVisible (false); }

        /** What the page server has seen of this processor's page. */
        std::vector<std::string> pageRequests() const { return pageServer->getPageRequests (processor.getInstanceId()); }

        /** Runs the message loop until the view has reported this many loads in all, then a
            little longer, so that a load too many would show. */
        bool waitForLoads (size_t count)
        {
            const auto arrived = GuiTestSupport::runMessageLoopUntil ([this, count] { return loads.size() >= count; });
            GuiTestSupport::runMessageLoopFor (300);
            return arrived;
        }

        int port = -1;
        BrindlewaverAudioProcessor processor;
        std::unique_ptr<OriginPageServer> pageServer;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        WebView* view = nullptr;
        Loads loads;
        std::vector<std::pair<juce::String, juce::String>> failures;
    };

    TEST_F (EditorWindow, PageLoadsAtItsAddressAndAgainEachTimeTheEditorShows)
    {
        ASSERT_NO_FATAL_FAILURE (startPageServer());

        const auto timeBefore = juce::Time::currentTimeMillis();
        ASSERT_NO_FATAL_FAILURE (openEditor());
        const auto timeAfter = juce::Time::currentTimeMillis();

        const auto address = getEditor().getPageAddress();
        const std::regex form (R"(https://localhost(:\d+)?/host-ui/\?t=(\d+)&uid=([0-9a-f]{32})&v=1\.0\.1)");
        std::smatch parts;
        const auto text = address.toStdString();
        ASSERT_TRUE (std::regex_match (text, parts, form)) << text;
        EXPECT_GE (std::stoll (parts[2]), timeBefore);
        EXPECT_LE (std::stoll (parts[2]), timeAfter);
        EXPECT_EQ (parts[3], processor.getInstanceId().toString().toStdString());

        const auto pageRequest = "200 " + targetOf (address);

        enum class Action
        {
            none,
            show,
            hide
        };

        struct Step
        {
            const char* what;
            Action action;
            bool pageShowing; // the step ends on the page, not on "about:blank"
            int pageRequests; // what the server has seen after the step
        };

        const Step steps[] = {
            { "opened, not on screen yet", Action::none, true, 1 },
            { "shown for the first time", Action::show, true, 2 },
            { "hidden", Action::hide, false, 2 },
            { "shown again", Action::show, true, 3 },
        };

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            const auto loadsBefore = loads.size();

            if (step.action == Action::show)
                showEditor();
            if (step.action == Action::hide)
                hideEditor();

            ASSERT_TRUE (waitForLoads (loadsBefore + 1));
            ASSERT_EQ (loads.size(), loadsBefore + 1);
            EXPECT_EQ (loads.back(), step.pageShowing ? address : juce::String ("about:blank"));

            // Each page request is noted once its answer has gone out, which may trail the load.
            GuiTestSupport::runMessageLoopUntil ([&] { return (int) pageRequests().size() >= step.pageRequests; }, 5000);
            EXPECT_EQ (pageRequests(), std::vector<std::string> ((size_t) step.pageRequests, pageRequest));
        }

        EXPECT_TRUE (failures.empty());
    }

    TEST_F (EditorWindow, ScreenshotOfTheShownEditorHoldsThePage)
    {
        ASSERT_NO_FATAL_FAILURE (startPageServer());
        ASSERT_NO_FATAL_FAILURE (openEditor());
        ASSERT_TRUE (waitForLoads (1));
        showEditor();
        ASSERT_TRUE (waitForLoads (2));
        ASSERT_EQ (loads, (Loads (2, getEditor().getPageAddress())));

        // Drawing trails the load: look again until the page's panels, buttons and text show.
        juce::Image shot;
        GuiTestSupport::runMessageLoopUntil ([&] {
            shot = GuiTestSupport::takeScreenshot();
            return shot.isValid() && GuiTestSupport::countColours (shot, screenArea, 10) >= 10;
        });

        ASSERT_TRUE (shot.isValid()) << "import could not take a screenshot";

        // Kept beside the test binary for whoever wants to look at it.
        const auto saved = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-window.png");
        saved.deleteFile();
        juce::FileOutputStream out (saved);
        juce::PNGImageFormat().writeImageToStream (shot.getClippedImage (screenArea), out);
        EXPECT_GE (GuiTestSupport::countColours (shot, screenArea, 10), 10) << "the editor's part of the screen is blank";

        // The page covers the editor: little of its black fill shows.
        int samples = 0, black = 0;

        for (int y = screenArea.getY(); y < screenArea.getBottom(); y += 5)
            for (int x = screenArea.getX(); x < screenArea.getRight(); x += 5, ++samples)
                black += shot.getPixelAt (x, y).getARGB() == 0xff000000 ? 1 : 0;

        EXPECT_LT (black, samples / 10) << black << " of " << samples << " samples are black";
    }

    TEST_F (EditorWindow, ServerThatIsDownGivesTheErrorTextUntilANewEditorOpens)
    {
        ASSERT_NO_FATAL_FAILURE (openEditor());
        const auto address = getEditor().getPageAddress();

        ASSERT_TRUE (waitForLoads (1));
        ASSERT_EQ (failures.size(), 1u);
        EXPECT_EQ (failures[0].first, address);
        const auto errorPage = "error page: " + failures[0].second;
        EXPECT_TRUE (failures[0].second.isNotEmpty());
        EXPECT_EQ (loads, (Loads { errorPage }));

        showEditor();
        ASSERT_TRUE (waitForLoads (2));

        // Once the server is up, hiding and showing the same editor still brings the error back.
        ASSERT_NO_FATAL_FAILURE (startPageServer());
        hideEditor();
        ASSERT_TRUE (waitForLoads (3));
        showEditor();
        ASSERT_TRUE (waitForLoads (4));

        EXPECT_EQ (loads, (Loads { errorPage, errorPage, "about:blank", errorPage }));
        EXPECT_TRUE (pageRequests().empty());
        EXPECT_EQ (failures.size(), 1u) << "the failure is reported once";

        // A new editor asks again.
        closeEditor();
        loads.clear();
        ASSERT_NO_FATAL_FAILURE (openEditor());
        ASSERT_TRUE (waitForLoads (1));
        EXPECT_EQ (loads, (Loads { getEditor().getPageAddress() }));
        GuiTestSupport::runMessageLoopUntil ([&] { return ! pageRequests().empty(); }, 5000);
        EXPECT_EQ (pageRequests(), std::vector<std::string> { "200 " + targetOf (getEditor().getPageAddress()) });
    }

    TEST_F (EditorWindow, IsA990By550WindowCoveredByItsWebView)
    {
        ASSERT_NO_FATAL_FAILURE (openEditor());
        showEditor();
        GuiTestSupport::runMessageLoopFor (200);

        EXPECT_EQ (editor->getBounds(), screenArea);
        EXPECT_FALSE (editor->isResizable());
        EXPECT_TRUE (editor->getWantsKeyboardFocus());
        EXPECT_EQ (editor->getNumChildComponents(), 1);
        EXPECT_EQ (view->getBounds(), editor->getLocalBounds());
        EXPECT_TRUE (view->isVisible());
    }

    TEST_F (EditorWindow, KeepsSpaceAndReturnWithAnyModifiersAndPassesEveryOtherKeyOn)
    {
        ASSERT_NO_FATAL_FAILURE (openEditor());

        using juce::KeyPress;
        using juce::ModifierKeys;

        const int modifierSets[] = {
            0,
            ModifierKeys::shiftModifier,
            ModifierKeys::ctrlModifier,
            ModifierKeys::altModifier,
            ModifierKeys::commandModifier | ModifierKeys::shiftModifier,
            ModifierKeys::shiftModifier | ModifierKeys::ctrlModifier | ModifierKeys::altModifier,
        };

        const std::pair<int, bool> keys[] = {
            { KeyPress::spaceKey, true },
            { KeyPress::returnKey, true },
            { 'a', false },
            { 'A', false },
            { '0', false },
            { KeyPress::escapeKey, false },
            { KeyPress::tabKey, false },
            { KeyPress::backspaceKey, false },
            { KeyPress::deleteKey, false },
            { KeyPress::leftKey, false },
            { KeyPress::F1Key, false },
            { KeyPress::numberPadAdd, false },
        };

        for (const auto modifiers : modifierSets)
            for (const auto& [keyCode, kept] : keys)
            {
                const KeyPress key (keyCode, ModifierKeys (modifiers), 0);
                EXPECT_EQ (editor->keyPressed (key), kept) << key.getTextDescription();
            }
    }

    TEST_F (EditorWindow, TwoEditorsOfOneProcessorAskForAddressesThatDifferOnlyInTheTime)
    {
        ASSERT_NO_FATAL_FAILURE (openEditor());
        const auto first = getEditor().getPageAddress();
        const auto firstTime = first.fromFirstOccurrenceOf ("?t=", false, false).upToFirstOccurrenceOf ("&", false, false);
        closeEditor();

        // Make sure the clock has moved on.
        GuiTestSupport::runMessageLoopUntil ([&] { return juce::String (juce::Time::currentTimeMillis()) != firstTime; });

        ASSERT_NO_FATAL_FAILURE (openEditor());
        const auto second = getEditor().getPageAddress();
        const auto secondTime = second.fromFirstOccurrenceOf ("?t=", false, false).upToFirstOccurrenceOf ("&", false, false);

        EXPECT_NE (firstTime, secondTime);
        EXPECT_EQ (second, first.replace ("?t=" + firstTime + "&", "?t=" + secondTime + "&"));

        BrindlewaverAudioProcessor otherInstance;
        const auto otherUid = otherInstance.getInstanceId().toString();
        EXPECT_NE (otherUid, processor.getInstanceId().toString());
        EXPECT_TRUE (first.contains ("&uid=" + processor.getInstanceId().toString() + "&"));
    }

    TEST_F (EditorWindow, ClosingWhileADownloadRunsReturnsAtOnceAndTheDownloadIsDropped)
    {
        HeldAnswer held (processortest::gainCsd().toStdString());
        TestHttpsServer codeServer;
        ASSERT_TRUE (codeServer.isListening());
        codeServer.onGet ("/code.csd", held.handler());

        ASSERT_NO_FATAL_FAILURE (openEditor());
        processortest::prepare (processor);
        juce::SystemClipboard::copyTextToClipboard ("left by the user");

        getEditor().startCodeDownload (codeServer.getAddress ("/code.csd"));
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return codeServer.getRequests().size() == 1; }));

        closeEditor();
        EXPECT_EQ (codeServer.getAnswerCount ("/code.csd"), 0) << "closing waited for the download";

        held.release();
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return codeServer.getAnswerCount ("/code.csd") == 1; }));

        // Give a worker that would hand over after all the chance to.
        GuiTestSupport::runMessageLoopFor (1000);
        EXPECT_TRUE (processor.getCsdCode().isEmpty());
        EXPECT_FALSE (processor.takeCompileResult().has_value());
        EXPECT_FALSE (processor.isEngineRunning());
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "left by the user");
    }

    TEST_F (EditorWindow, ClosingDuringAHandOverWaitsUntilTheCompileHasEnded)
    {
        const auto code = processortest::gainCsd();
        TestHttpsServer codeServer;
        ASSERT_TRUE (codeServer.isListening());
        codeServer.onGet ("/code.csd", [&] (const httplib::Request&, httplib::Response& response) {
            response.set_content (code.toStdString(), "text/plain; charset=utf-8");
        });

        ASSERT_NO_FATAL_FAILURE (openEditor());
        processortest::prepare (processor);
        GuiTestSupport::runMessageLoopFor (200); // past the first ticks, which read the processor's data
        X11ClipboardAccess clipboard;            // the clipboard alone: the framework's read falls back to the selection
        juce::SystemClipboard::copyTextToClipboard ("left by the user");
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return clipboard.getText() == "left by the user"; }));
        GuiTestSupport::runMessageLoopFor (200); // read by the editor: a clear takes only what it has read

        // With the processor's data lock taken here, the worker stops inside its hand-over,
        // after clearing the clipboard and before it stores the code.
        std::optional<LockHolder> dataHold;
        dataHold.emplace (ProcessorTestAccess::dataLock (processor));

        getEditor().startCodeDownload (codeServer.getAddress ("/code.csd"));
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return clipboard.getText().isEmpty(); }))
            << "the hand-over did not begin";

        std::atomic<bool> letGo { false };
        std::thread release ([&] {
            juce::Thread::sleep (300);
            letGo = true;
            dataHold.reset();
        });

        closeEditor();
        EXPECT_TRUE (letGo) << "closing did not wait for the hand-over";
        release.join();

        // The code is in place and its compile result waits for the next editor.
        EXPECT_EQ (processor.getCsdCode(), code);
        EXPECT_TRUE (processor.isEngineRunning());
        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_TRUE (result->succeeded) << result->log;
    }
}
