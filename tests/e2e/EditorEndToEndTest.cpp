#include "EditorSession.h"
#include "X11ClipboardAccess.h"
#include "support/ExternalClipboardOwner.h"

#include "support/GuiTestSupport.h"
#include "support/Polling.h"

#include <X11/Xlib.h>

#include <cmath>
#include <memory>

// The whole plug-in at once: the processor and its editor, the web view helper showing the real
// page from the real page server, the system clipboard between them, and audio through
// processBlock. Messages come from the page itself (its buttons, knobs and links, driven by
// script as a user would drive them) and, where it matters, from another program on the display.

namespace
{
    const juce::String gainCode = EditorSession::csd ("kgain chnget \"gain\"\na1, a2 ins\nouts a1 * kgain, a2 * kgain");

    bool hasStatus (const juce::var& page, const juce::String& status)
    {
        return page["status"].toString() == status;
    }

    const juce::var* findKnob (const juce::var& page, const juce::String& channel)
    {
        if (const auto* knobs = page["knobs"].getArray())
            for (const auto& knob : *knobs)
                if (knob["channel"].toString() == channel)
                    return &knob;

        return nullptr;
    }

    juce::String knobValue (const juce::var& page, const juce::String& channel)
    {
        const auto* knob = findKnob (page, channel);
        return knob != nullptr ? (*knob)["value"].toString() : juce::String ("(no knob)");
    }

    bool meterIs (const juce::var& page, double level)
    {
        return std::abs ((double) page["meterLeft"] - level) < 1.0e-3 && std::abs ((double) page["meterRight"] - level) < 1.0e-3;
    }
}

class EditorEndToEnd : public EditorSession
{
protected:
    /** Waits until the page has started and its first message (asking for the plug-in's
        state) has been taken off the clipboard, so that what a test writes next is not lost
        under it. */
    void openEditorAndWaitForPage()
    {
        openEditor();
        ASSERT_TRUE ((bool) waitForPageReady()["ready"]) << "the editor page did not start";
        waitForThePagesEmptyText();
    }

    /** Waits until the page has put its empty text on the clipboard, as it does once its last
        message has stood for two ticks: a message that another program writes before that
        could be lost under it. With afterAClear, first waits until the editor has cleared a
        message of the page's (a clear leaves the clipboard without an owner). */
    void waitForThePagesEmptyText (bool afterAClear = false)
    {
        auto* observer = XOpenDisplay (nullptr);
        ASSERT_NE (observer, nullptr);
        const auto clipboardAtom = XInternAtom (observer, "CLIPBOARD", False);
        X11ClipboardAccess reader;

        if (afterAClear)
            EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return XGetSelectionOwner (observer, clipboardAtom) == None; }))
                << "the editor cleared no message; clipboard holds: " << reader.getText();

        EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] {
            return XGetSelectionOwner (observer, clipboardAtom) != None && reader.getText().isEmpty();
        })) << "clipboard holds: "
            << reader.getText();

        XCloseDisplay (observer);
    }

    /** Compiles code as the host's restore of a project does, with the editor open; the page
        hears of a result it did not ask for and asks the plug-in for its state again, which the
        editor clears; then the page puts its empty text in place. */
    void compileFromTheHost (const juce::String& code)
    {
        ASSERT_TRUE (processor->updateCsoundCode (code));
        waitForThePagesEmptyText (true);
    }

    /** Puts the code into the page's editor and presses its Compile button. */
    void compileInPage (const juce::String& code)
    {
        runInPage ("document.getElementById ('code').value = " + jsString (code) + ";"
                                                                                   "document.getElementById ('compile').click();");
    }
};

TEST_F (EditorEndToEnd, CompileButtonMakesTheProcessorPlayTheCodeAndThePageHearsTheResult)
{
    openEditorAndWaitForPage();

    // No code yet: the input passes dry, and the meters show it.
    EXPECT_TRUE (waitForOutput (inputLevel, inputLevel));
    auto page = waitForPage ([] (const juce::var& p) { return meterIs (p, inputLevel); });
    EXPECT_TRUE (meterIs (page, inputLevel)) << juce::JSON::toString (page);
    EXPECT_EQ (page["meterLeftText"].toString(), "-6.0 dB");

    compileInPage (gainCode);

    page = waitForPage ([] (const juce::var& p) { return hasStatus (p, "Compiled"); });
    EXPECT_EQ (page["status"].toString(), "Compiled") << juce::JSON::toString (page);
    EXPECT_EQ (page["log"].toString(), "Compilation Success");
    EXPECT_EQ (processor->getCsdCode(), gainCode);

    // The page sent its knob list before the code: "gain" is bound to the first host
    // parameter at its initial 0.8, and the downloaded code plays the input at that gain.
    EXPECT_EQ (processor->getAutomationMap (0).channel, "gain");
    EXPECT_TRUE (waitForOutput (inputLevel * 0.8f, inputLevel * 0.8f)) << lastOutputLeft();

    page = waitForPage ([] (const juce::var& p) { return meterIs (p, 0.4); });
    EXPECT_TRUE (meterIs (page, 0.4)) << juce::JSON::toString (page);
}

TEST_F (EditorEndToEnd, DownloadMessageFromAnotherProgramIsPlayedAndItsResultReachesThePage)
{
    openEditorAndWaitForPage();

    const auto quieter = csd ("a1, a2 ins\nouts a1 * 0.25, a2 * 0.25");
    const auto address = pageServer().storeCode (quieter);
    ASSERT_TRUE (address.startsWith (pageServer().getOrigin() + "/")) << address;

    {
        ExternalClipboardOwner xclip ("BRIN_DL|" + address);
        ASSERT_TRUE (xclip.hasStarted());

        EXPECT_TRUE (waitForOutput (inputLevel * 0.25f, inputLevel * 0.25f)) << lastOutputLeft();
        EXPECT_EQ (processor->getCsdCode(), quieter);

        // The worker clears the clipboard, so xclip loses it.
        EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return xclip.hasEnded(); }));
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "");
    }

    auto page = waitForPage ([] (const juce::var& p) { return hasStatus (p, "Compiled"); });
    EXPECT_EQ (page["status"].toString(), "Compiled") << juce::JSON::toString (page);
    EXPECT_EQ (page["log"].toString(), "Compilation Success");

    // Code that does not compile: the page gets Csound's complaint, the code before keeps playing.
    const auto broken = csd ("a1, a2 ins\nouts a1 *, a2");
    const auto brokenAddress = pageServer().storeCode (broken);
    ASSERT_TRUE (brokenAddress.isNotEmpty());

    waitForThePagesEmptyText();
    ExternalClipboardOwner xclip ("BRIN_DL|" + brokenAddress);
    page = waitForPage ([] (const juce::var& p) { return hasStatus (p, "Compile failed"); });
    EXPECT_EQ (page["status"].toString(), "Compile failed") << juce::JSON::toString (page);
    EXPECT_TRUE (page["log"].toString().containsIgnoreCase ("error")) << page["log"].toString();
    EXPECT_EQ (processor->getCsdCode(), quieter) << "the project keeps the code that plays";

    GuiTestSupport::runMessageLoopFor (300);
    EXPECT_NEAR (lastOutputLeft(), inputLevel * 0.25f, 1.0e-4f);
    EXPECT_NEAR (lastOutputRight(), inputLevel * 0.25f, 1.0e-4f);
}

TEST_F (EditorEndToEnd, KnobMovesReachCsoundAndTheHostAndHostValuesComeBackToThePage)
{
    openEditorAndWaitForPage();
    compileInPage (gainCode);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.8f, inputLevel * 0.8f)) << lastOutputLeft();
    ASSERT_EQ (processor->getAutomationMap (0).channel, "gain");

    // The user turns the gain knob one step up: the page sends "PARAM|gain|0.81".
    runInPage ("document.querySelector ('.knob[data-channel=\"gain\"]')"
               "  .dispatchEvent (new KeyboardEvent ('keydown', { key: 'ArrowUp', bubbles: true }));");

    EXPECT_TRUE (waitForOutput (inputLevel * 0.81f, inputLevel * 0.81f)) << lastOutputLeft();
    EXPECT_NEAR (hostParameter (0).getValue(), 0.81f, 1.0e-6f);
    EXPECT_EQ (processor->getChannelValues().at ("gain"), 0.81);

    // A value between two of the host parameter's steps (here from another program): the
    // parameter takes the nearest step, Csound follows it, and so does the page's knob.
    waitForThePagesEmptyText();

    {
        ExternalClipboardOwner xclip ("PARAM|gain|0.333");
        ASSERT_TRUE (xclip.hasStarted());

        auto page = waitForPage ([] (const juce::var& p) { return knobValue (p, "gain") == "0.33"; });
        EXPECT_EQ (knobValue (page, "gain"), "0.33") << juce::JSON::toString (page);
        EXPECT_NEAR (hostParameter (0).getValue(), 0.33f, 1.0e-6f);
        EXPECT_TRUE (waitForOutput (inputLevel * 0.33f, inputLevel * 0.33f)) << lastOutputLeft();
    }

    // The host automates the parameter: Csound and the page's knob follow.
    hostParameter (0).setValueNotifyingHost (0.6f);

    auto page = waitForPage ([] (const juce::var& p) { return knobValue (p, "gain") == "0.6"; });
    EXPECT_EQ (knobValue (page, "gain"), "0.6") << juce::JSON::toString (page);
    EXPECT_TRUE (waitForOutput (inputLevel * 0.6f, inputLevel * 0.6f)) << lastOutputLeft();
}

TEST_F (EditorEndToEnd, PageThatAsksForTheStateGetsTheProcessorsKnobsAndValues)
{
    const juce::String driveKnobs (R"([{"parameters":[{"channel":"drive","text":"Drive","range_initial":0.25,"range_min":0,"range_max":1}]}])");
    processor->setUiJson (driveKnobs);
    processor->mapKnobsFromUiJson (driveKnobs);
    processor->updateControlValue ("drive", 0.7);

    // The editor's first push comes before the page has loaded; the page asks again once it
    // runs, and shows the plug-in's knob instead of its example knobs.
    openEditor();
    auto page = waitForPage ([] (const juce::var& p) { return findKnob (p, "drive") != nullptr; }, 30000);
    ASSERT_NE (findKnob (page, "drive"), nullptr) << juce::JSON::toString (page);
    EXPECT_EQ (page["knobs"].size(), 1);
    EXPECT_EQ ((*findKnob (page, "drive"))["label"].toString(), "Drive");
    EXPECT_EQ (knobValue (page, "drive"), "0.7");

    // The host puts other knobs in place while the page is open; the page is not told...
    const juce::String toneKnobs (R"([{"parameters":[{"channel":"tone","text":"Tone","range_initial":5,"range_min":0,"range_max":10}]}])");
    processor->setUiJson (toneKnobs);
    processor->mapKnobsFromUiJson (toneKnobs);
    processor->updateControlValue ("tone", 2.5);

    GuiTestSupport::runMessageLoopFor (500);
    page = readPage ("[...document.querySelectorAll ('#knobs .knob')].map ((knob) => knob.dataset.channel)");
    EXPECT_EQ (juce::JSON::toString (page, true), "[\"drive\"]");

    // ...until it loads again and asks.
    runInPage ("location.reload();");
    page = waitForPage ([] (const juce::var& p) { return findKnob (p, "tone") != nullptr; }, 30000);
    ASSERT_NE (findKnob (page, "tone"), nullptr) << juce::JSON::toString (page);
    EXPECT_EQ (page["knobs"].size(), 1);
    EXPECT_EQ (knobValue (page, "tone"), "2.5");
}

TEST_F (EditorEndToEnd, MessageWrittenRightAfterTheEditorClearedTheClipboardIsRead)
{
    openEditorAndWaitForPage();
    compileFromTheHost (gainCode);
    ASSERT_TRUE (processor->isEngineRunning());

    // Another client of the display, to see who owns the clipboard without touching the editor's
    // connection.
    auto* observer = XOpenDisplay (nullptr);
    ASSERT_NE (observer, nullptr);
    const auto clipboardAtom = XInternAtom (observer, "CLIPBOARD", False);

    ExternalClipboardOwner stop ("BRIN_STOP");
    ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return ! processor->isEngineRunning(); }));

    // The tick that stopped the engine has cleared the clipboard. Before the next tick, another
    // program writes the next message; the message thread is held meanwhile, so no tick runs.
    const auto ownerAfterClear = XGetSelectionOwner (observer, clipboardAtom);
    ExternalClipboardOwner next ("PARAM|after_stop|0.7");

    ASSERT_TRUE (Polling::waitUntil ([&] {
        const auto owner = XGetSelectionOwner (observer, clipboardAtom);
        return owner != None && owner != ownerAfterClear; }, 5000, [] { juce::Thread::sleep (1); })) << "xclip did not take the clipboard";

    XCloseDisplay (observer);

    EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] {
        const auto values = processor->getChannelValues();
        const auto found = values.find ("after_stop");
        return found != values.end() && found->second == 0.7;
    },
                                                      5000))
        << "the message written after the clear was never read; the clipboard holds \"" << juce::SystemClipboard::getTextFromClipboard() << "\"";
}

TEST_F (EditorEndToEnd, KnobMovesAndAKnobListWrittenWhileCodeDownloadsAllArrive)
{
    openEditorAndWaitForPage();
    compileInPage (gainCode);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.8f, inputLevel * 0.8f)) << lastOutputLeft();

    // The next compile's code takes a second to arrive: the server stops as soon as the page has
    // asked the plug-in to fetch it. Meanwhile the user adds a knob and turns another.
    X11ClipboardAccess watcher;
    compileInPage (gainCode + "; the same once more\n");
    ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return watcher.getText().startsWith ("BRIN_DL|"); }));

    struct Pause
    {
        explicit Pause (const PageServerProcess& s) : server (s) { server.setPaused (true); }
        ~Pause() { server.setPaused (false); }
        const PageServerProcess& server;
    };

    {
        const Pause pause (pageServer());
        runInPage ("document.getElementById ('add-knob').click();"
                   "const row = [...document.querySelectorAll ('#knob-rows tr')].at (-1);"
                   "const set = (name, value) => { row.querySelector (`input[name=\"${name}\"]`).value = value; };"
                   "set ('channel', 'tone'); set ('text', 'Tone'); set ('min', '0'); set ('max', '10'); set ('initial', '5');"
                   "document.getElementById ('apply-knobs').click();");
        GuiTestSupport::runMessageLoopFor (200);
        runInPage ("document.querySelector ('.knob[data-channel=\"gain\"]')"
                   "  .dispatchEvent (new KeyboardEvent ('keydown', { key: 'ArrowUp', bubbles: true }));");
        GuiTestSupport::runMessageLoopFor (1000);
    }

    EXPECT_TRUE (waitForOutput (inputLevel * 0.81f, inputLevel * 0.81f)) << lastOutputLeft();
    EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return processor->getAutomationMap (3).channel == "tone"; }))
        << processor->getUiJson();
    EXPECT_NEAR (hostParameter (0).getValue(), 0.81f, 1.0e-6f);
    EXPECT_EQ (processor->getCsdCode(), gainCode + "; the same once more\n");
}

TEST_F (EditorEndToEnd, TextSelectedElsewhereIsNeverActedOnAlsoRightAfterAClear)
{
    // The editor has just cleared the page's first message, so the clipboard has no text.
    openEditorAndWaitForPage();
    compileFromTheHost (gainCode);
    ASSERT_TRUE (processor->isEngineRunning());

    auto* observer = XOpenDisplay (nullptr);
    ASSERT_NE (observer, nullptr);
    const auto primaryAtom = XInternAtom (observer, "PRIMARY", False);

    ExternalClipboardOwner selected ("BRIN_STOP", "primary");
    ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return XGetSelectionOwner (observer, primaryAtom) != None; }));
    XCloseDisplay (observer);

    GuiTestSupport::runMessageLoopFor (500);
    EXPECT_TRUE (processor->isEngineRunning()) << "a selected text was taken for a message";

    // Another message, which the editor clears: the selection is still not read afterwards.
    {
        ExternalClipboardOwner resend ("RESEND_STATE");
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return resend.hasEnded(); }));
    }

    GuiTestSupport::runMessageLoopFor (500);
    EXPECT_TRUE (processor->isEngineRunning()) << "a selected text was taken for a message after a clear";
    EXPECT_FALSE (selected.hasEnded());
}

TEST_F (EditorEndToEnd, ReopeningTheEditorAfterHostAutomationLeavesTheKnobsWhereTheHostPutThem)
{
    openEditorAndWaitForPage();
    compileInPage (gainCode);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.8f, inputLevel * 0.8f)) << lastOutputLeft();

    runInPage ("document.querySelector ('.knob[data-channel=\"gain\"]')"
               "  .dispatchEvent (new KeyboardEvent ('keydown', { key: 'ArrowUp', bubbles: true }));");
    ASSERT_TRUE (waitForOutput (inputLevel * 0.81f, inputLevel * 0.81f)) << lastOutputLeft();
    GuiTestSupport::runMessageLoopFor (300);

    // A desktop's clipboard manager keeps the clipboard's last text when its owner, the web
    // view, goes with the editor.
    const auto lastText = X11ClipboardAccess().getText();
    editor.reset();
    editorWebView = nullptr;
    std::unique_ptr<ExternalClipboardOwner> manager;

    if (lastText.isNotEmpty())
    {
        manager = std::make_unique<ExternalClipboardOwner> (lastText);
        X11ClipboardAccess reader;
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return reader.getText() == lastText; }));
    }

    hostParameter (0).setValueNotifyingHost (0.3f);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.3f, inputLevel * 0.3f)) << lastOutputLeft();

    // Nothing the page wrote before may come back: not its knob list, not its knob move.
    openEditorAndWaitForPage();
    auto page = waitForPage ([] (const juce::var& p) { return knobValue (p, "gain") == "0.3"; });
    EXPECT_EQ (knobValue (page, "gain"), "0.3") << juce::JSON::toString (page);
    GuiTestSupport::runMessageLoopFor (500);

    EXPECT_NEAR (hostParameter (0).getValue(), 0.3f, 1.0e-6f);
    EXPECT_NEAR (processor->getChannelValues().at ("gain"), 0.3, 1.0e-6);
    EXPECT_NEAR (lastOutputLeft(), inputLevel * 0.3f, 1.0e-4f);
}

TEST_F (EditorEndToEnd, AReopenedProjectShowsTheCodeThatPlaysAndCompilingItAgainChangesNothing)
{
    openEditorAndWaitForPage();
    const auto code = gainCode + "; Grüße ♪ 'saved' \\ with the project\n";
    compileInPage (code);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.8f, inputLevel * 0.8f)) << lastOutputLeft();
    runInPage ("document.querySelector ('.knob[data-channel=\"gain\"]')"
               "  .dispatchEvent (new KeyboardEvent ('keydown', { key: 'ArrowUp', bubbles: true }));");
    ASSERT_TRUE (waitForOutput (inputLevel * 0.81f, inputLevel * 0.81f)) << lastOutputLeft();

    // The page's knob list carries the code once it plays.
    ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return juce::JSON::parse (processor->getUiJson())[0]["code"].toString() == code; }))
        << processor->getUiJson();

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    ASSERT_EQ (processor->getCsdCode(), code);

    reopenProject (state);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.81f, inputLevel * 0.81f)) << lastOutputLeft();
    openEditorAndWaitForPage();

    auto page = waitForPage ([] (const juce::var& p) { return p["code"].toString().isNotEmpty(); });
    EXPECT_EQ (page["code"].toString(), processor->getCsdCode()) << "the page shows the code that plays";
    EXPECT_TRUE (page["notice"].isVoid()) << page["notice"].toString();
    EXPECT_EQ (knobValue (page, "gain"), "0.81");

    // Compile at once: the same code again, and no knob moves.
    runInPage ("document.getElementById ('compile').click();");
    page = waitForPage ([] (const juce::var& p) { return hasStatus (p, "Compiled"); });
    EXPECT_EQ (page["status"].toString(), "Compiled") << juce::JSON::toString (page);
    GuiTestSupport::runMessageLoopFor (500);
    EXPECT_EQ (processor->getCsdCode(), code);
    EXPECT_NEAR (hostParameter (0).getValue(), 0.81f, 1.0e-6f);
    EXPECT_NEAR (lastOutputLeft(), inputLevel * 0.81f, 1.0e-4f);
}

TEST_F (EditorEndToEnd, AProjectSavedWithoutItsCodeInTheKnobListSaysSoAndKeepsPlaying)
{
    // As the page saved a project before it kept its code beside the knobs.
    const auto quieter = csd ("kgain chnget \"gain\"\na1, a2 ins\nouts a1 * kgain * 0.5, a2 * kgain * 0.5");
    const juce::String knobs (R"([{"parameters":[{"channel":"gain","text":"Gain","range_initial":0.8,"range_min":0,"range_max":1}]}])");
    juce::MemoryBlock state;

    {
        BrindlewaverAudioProcessor earlier;
        earlier.setUiJson (knobs);
        earlier.mapKnobsFromUiJson (knobs);
        ASSERT_TRUE (earlier.updateCsoundCode (quieter));
        earlier.getStateInformation (state);
    }

    reopenProject (state);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.4f, inputLevel * 0.4f)) << lastOutputLeft();
    openEditor();

    auto page = waitForPage ([] (const juce::var& p) { return ! p["notice"].isVoid(); }, 30000);
    EXPECT_TRUE (page["notice"].toString().contains ("the code it plays is not shown here")) << juce::JSON::toString (page);
    EXPECT_EQ (page["code"].toString(), "");

    runInPage ("document.getElementById ('compile').click();");
    page = waitForPage ([] (const juce::var& p) { return hasStatus (p, "Nothing to compile"); });
    EXPECT_EQ (page["status"].toString(), "Nothing to compile");
    GuiTestSupport::runMessageLoopFor (500);
    EXPECT_EQ (processor->getCsdCode(), quieter);
    EXPECT_NEAR (lastOutputLeft(), inputLevel * 0.4f, 1.0e-4f);
}

TEST_F (EditorEndToEnd, ADownloadAnsweredWithAnErrorStatusReachesThePageAtOnce)
{
    openEditorAndWaitForPage();
    compileInPage (gainCode);
    ASSERT_TRUE (waitForOutput (inputLevel * 0.8f, inputLevel * 0.8f)) << lastOutputLeft();
    ASSERT_TRUE (hasStatus (waitForPage ([] (const juce::var& p) { return hasStatus (p, "Compiled"); }), "Compiled"));

    // The page notes when the result comes.
    runInPage ("{ const shown = window.handleBridgeStatus;"
               "  window.handleBridgeStatus = (...result) => { window.statusShownAt = Date.now(); shown (...result); }; }");
    GuiTestSupport::runMessageLoopFor (200);

    const auto missing = pageServer().getOrigin() + "/code/" + juce::String::repeatedString ("0", 32) + ".csd";
    const auto written = juce::Time::currentTimeMillis();
    ExternalClipboardOwner xclip ("BRIN_DL|" + missing);
    ASSERT_TRUE (xclip.hasStarted());

    const auto page = waitForPage ([] (const juce::var& p) { return hasStatus (p, "Compile failed"); });
    ASSERT_EQ (page["status"].toString(), "Compile failed") << juce::JSON::toString (page);
    EXPECT_TRUE (page["log"].toString().contains ("HTTP status 404")) << page["log"].toString();

    const auto shownAt = (juce::int64) readPage ("window.statusShownAt");
    std::cout << "[ figure ] from the code message to the page's status: " << shownAt - written << " ms" << std::endl;

    EXPECT_EQ (processor->getCsdCode(), gainCode);
    GuiTestSupport::runMessageLoopFor (300);
    EXPECT_NEAR (lastOutputLeft(), inputLevel * 0.8f, 1.0e-4f);
}

class OpeningAddresses : public EditorEndToEnd
{
protected:
    void SetUp() override
    {
        EditorEndToEnd::SetUp();

        folder = juce::File::createTempFile ("brindlewaver-e2e-open");
        ASSERT_TRUE (folder.createDirectory());
        openerLog = folder.getChildFile ("opener.log");

        // The desktop's opener is replaced by one that only writes down how it was called
        // (with Unix line ends: "#!/bin/sh\r" would name no interpreter).
        const auto opener = folder.getChildFile ("bin").getChildFile ("xdg-open");
        ASSERT_TRUE (opener.getParentDirectory().createDirectory());
        ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\n"
                                             "{ printf '%s\\n' \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } > '"
                                                 + openerLog.getFullPathName() + ".part'\n"
                                                                                 "mv '"
                                                 + openerLog.getFullPathName() + ".part' '" + openerLog.getFullPathName() + "'\n",
                                             false, false, "\n"));
        ASSERT_TRUE (opener.setExecutePermission (true));

        savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setenv ("PATH", (opener.getParentDirectory().getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        EditorEndToEnd::TearDown();
        setenv ("PATH", savedPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** How the opener was last called: the number of arguments, then each argument, one per
        line. Waits for the call. */
    juce::String waitForOpenerCall()
    {
        if (! GuiTestSupport::runMessageLoopUntil ([this] { return openerLog.existsAsFile(); }))
            return "(the opener was not called)";

        const auto call = openerLog.loadFileAsString();
        openerLog.deleteFile();
        return call;
    }

    juce::File marker (int number) const { return folder.getChildFile ("marker" + juce::String (number)); }

    juce::File folder, openerLog;
    juce::String savedPath;
};

TEST_F (OpeningAddresses, ShellTextInAnAddressIsHandedOverAsOneArgumentAndNeverRuns)
{
    openEditorAndWaitForPage();
    // A link of the page whose query holds a command substitution and backticks, kept as they
    // are by the page's address parsing.
    const auto linkAddress = "https://localhost/?a=$(touch${IFS}" + marker (1).getFullPathName()
                           + ")&b=`touch${IFS}" + marker (2).getFullPathName() + "`";
    const auto pageAddress = readPage ("(() => { const link = document.createElement ('a');"
                                       "  link.href = "
                                       + jsString (linkAddress) + "; return link.href; })()")
                                 .toString();
    ASSERT_TRUE (pageAddress.contains ("$(touch") && pageAddress.contains ("`touch")) << pageAddress;

    runInPage ("(() => { const link = document.createElement ('a');"
               "  link.href = "
               + jsString (linkAddress) + "; link.dataset.external = ''; link.textContent = 'manual';"
                                          "  document.body.append (link); link.click(); }) ();");

    EXPECT_EQ (waitForOpenerCall(), "1\n" + pageAddress + "\n");

    waitForThePagesEmptyText();

    // The same written raw by another program, blanks and all.
    const auto rawAddress = "https://localhost/ $(touch " + marker (3).getFullPathName() + ") `touch "
                          + marker (4).getFullPathName() + "` ; touch " + marker (5).getFullPathName();
    {
        ExternalClipboardOwner xclip ("OPEN_URL|" + rawAddress);
        ASSERT_TRUE (xclip.hasStarted());

        EXPECT_EQ (waitForOpenerCall(), "1\n" + rawAddress + "\n");

        // The message is cleared once handled, which takes the clipboard from xclip.
        EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return xclip.hasEnded(); }));
    }

    GuiTestSupport::runMessageLoopFor (500);

    for (int number = 1; number <= 5; ++number)
        EXPECT_FALSE (marker (number).exists()) << marker (number).getFullPathName() << " was made: a shell ran";
}
