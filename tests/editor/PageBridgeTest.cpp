// The bridge tick with a fake clipboard and a fake page, beside the real processor and Csound.

#include "PageBridge.h"
#include "PageScripts.h"
#include "processor/ProcessorFixture.h"

using namespace processortest;

namespace
{
    const juce::String origin = "https://pages.test:8443";

    struct FakeClipboard : Clipboard
    {
        juce::String getText() override { return text; }
        void setText (const juce::String& t) override
        {
            text = t;
            ++writes;
        }

        juce::String text;
        int writes = 0;
    };

    struct FakePage : ScriptTarget
    {
        void evaluateJavascript (const juce::String& script) override { scripts.add (script); }

        /** The names of the page functions called, in order. */
        juce::StringArray calls() const
        {
            juce::StringArray names;

            for (const auto& script : scripts)
                names.add (script.fromFirstOccurrenceOf ("typeof ", false, false).upToFirstOccurrenceOf (" ", false, false));

            return names;
        }

        juce::StringArray scripts;
    };

    struct Bridge
    {
        Bridge()
            : tick (processor, clipboard,
                    { [this] (const juce::String& a) { downloads.add (a); },
                      [this] (const juce::String& a) { opened.add (a); } },
                    origin)
        {
        }

        void run (const juce::String& clipboardText)
        {
            clipboard.text = clipboardText;
            page.scripts.clear();
            tick.tick (&page);
        }

        BrindlewaverAudioProcessor processor;
        FakeClipboard clipboard;
        FakePage page;
        juce::StringArray downloads, opened;
        PageBridge tick;
    };

    TEST (PageBridge, EachMessageActsOnceAndLeavesTheClipboardAsItShould)
    {
        struct Case
        {
            const char* text;
            const char* clipboardAfter;
            std::function<void (Bridge&)> check;
        };

        const Case cases[] = {
            { "BRIN_STOP", "", [] (Bridge& b) { EXPECT_FALSE (b.processor.isEngineRunning()); } },
            { "BRIN_STOP ", "BRIN_STOP ", [] (Bridge& b) { EXPECT_TRUE (b.processor.isEngineRunning()); } },
            { "RESEND_STATE", "", [] (Bridge&) {} },
            { "BRIN_DL|https://pages.test:8443/code/a.csd", "BRIN_DL|https://pages.test:8443/code/a.csd",
              [] (Bridge& b) { EXPECT_EQ (b.downloads, juce::StringArray ("https://pages.test:8443/code/a.csd")); } },
            { "BRIN_DL|https://pages.test:8443.evil/a", "BRIN_DL|https://pages.test:8443.evil/a",
              [] (Bridge& b) { EXPECT_TRUE (b.downloads.isEmpty()); } },
            { "BRIN_DL|", "BRIN_DL|", [] (Bridge& b) { EXPECT_TRUE (b.downloads.isEmpty()); } },
            { R"(SAVE_UI|[{"parameters":[{"channel":"gain","text":"Gain"}]}])", R"(SAVE_UI|[{"parameters":[{"channel":"gain","text":"Gain"}]}])",
              [] (Bridge& b) {
                  EXPECT_EQ (b.processor.getUiJson(), R"([{"parameters":[{"channel":"gain","text":"Gain"}]}])");
                  EXPECT_EQ (b.processor.getAutomationMap (0).label, "Gain");
              } },
            { "SAVE_UI|", "SAVE_UI|", [] (Bridge& b) { EXPECT_FALSE (b.processor.getAutomationMap (0).active); } },
            { "OPEN_URL|https://docs.test/a", "", [] (Bridge& b) { EXPECT_EQ (b.opened, juce::StringArray ("https://docs.test/a")); } },
            { "OPEN_URL|file:///etc/passwd", "", [] (Bridge& b) { EXPECT_TRUE (b.opened.isEmpty()); } },
            { "OPEN_URL|javascript:alert(1)", "", [] (Bridge& b) { EXPECT_TRUE (b.opened.isEmpty()); } },
            { "OPEN_URL|", "OPEN_URL|", [] (Bridge& b) { EXPECT_TRUE (b.opened.isEmpty()); } },
            { "PARAM|level|0.25", "PARAM|level|0.25", [] (Bridge& b) { EXPECT_EQ (b.processor.getChannelValues().at ("level"), 0.25); } },
            { "PARAM||1", "PARAM||1", [] (Bridge& b) { EXPECT_EQ (b.processor.getChannelValues().at (""), 1.0); } },
            { "PARAM|level", "PARAM|level", [] (Bridge& b) { EXPECT_EQ (b.processor.getChannelValues().count ("level"), 0u); } },
            { "PARAM|level|nan", "PARAM|level|nan", [] (Bridge& b) { EXPECT_EQ (b.processor.getChannelValues().count ("level"), 0u); } },
            { "PARAM|level|-inf", "PARAM|level|-inf", [] (Bridge& b) { EXPECT_EQ (b.processor.getChannelValues().count ("level"), 0u); } },
            { "something else", "something else", [] (Bridge&) {} },
        };

        for (const auto& c : cases)
        {
            Bridge bridge;
            prepare (bridge.processor);
            bridge.processor.updateCsoundCode (levelCsd());

            bridge.run (c.text);
            EXPECT_EQ (bridge.clipboard.text, c.clipboardAfter) << c.text;
            c.check (bridge);

            // The same text again is not a new message.
            const auto writes = bridge.clipboard.writes;
            const auto downloads = bridge.downloads.size();
            bridge.tick.tick (&bridge.page);
            EXPECT_EQ (bridge.clipboard.writes, writes) << c.text;
            EXPECT_EQ (bridge.downloads.size(), downloads) << c.text;
        }
    }

    TEST (PageBridge, AClearedMessageWrittenAgainIsActedOnAgain)
    {
        Bridge bridge;
        prepare (bridge.processor);

        bridge.run ("OPEN_URL|https://a.test");
        bridge.run (""); // what the tick left there
        bridge.run ("OPEN_URL|https://a.test");

        EXPECT_EQ (bridge.opened.size(), 2);
    }

    TEST (PageBridge, StepsRunInOrderAndResendTakesEffectAtTheNextTick)
    {
        Bridge bridge;
        prepare (bridge.processor);
        bridge.processor.setUiJson (knobList ({ R"({"channel":"gain","range_max":1,"range_initial":0.5})" }));
        bridge.processor.mapKnobsFromUiJson (bridge.processor.getUiJson());
        bridge.processor.updateCsoundCode (gainCsd());
        render (bridge.processor); // queues the knob's initial value

        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ({ "restoreSessionFromHost", "updateKnobFromHost",
                                                             "handleBridgeStatus", "updateMeters" }));

        bridge.run ("RESEND_STATE");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ("updateMeters")) << "nothing pushed in the tick that reads it";

        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ({ "restoreSessionFromHost", "updateMeters" }));

        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ("updateMeters"));
    }

    TEST (PageBridge, WithoutAPageOnlyTheClipboardIsRead)
    {
        Bridge bridge;
        bridge.processor.setUiJson ("[]");
        bridge.clipboard.text = "PARAM|x|2";
        bridge.tick.tick (nullptr);

        EXPECT_EQ (bridge.processor.getChannelValues().at ("x"), 2.0);
        EXPECT_TRUE (bridge.processor.takeCompileResult() == std::nullopt);

        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ({ "restoreSessionFromHost", "updateMeters" })) << "the session is still owed";
    }

    TEST (PageBridge, AnEmptyKnobListIsNeverPushed)
    {
        Bridge bridge;
        bridge.run ("");
        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ("updateMeters"));
    }

    TEST (PageBridge, AtMost50KnobMovesGoOutPerTickInQueueOrder)
    {
        Bridge bridge;
        bridge.processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"a"})", R"({"channel":"b"})" }));

        for (int i = 0; i < 120; ++i)
            ProcessorTestAccess::queue (bridge.processor, i % 2, static_cast<float> (i));

        std::vector<int> perTick;

        for (int tick = 0; tick < 4; ++tick)
        {
            bridge.run ("");
            perTick.push_back (bridge.page.calls().indexOf ("updateMeters"));
        }

        EXPECT_EQ (perTick, (std::vector<int> { 50, 50, 20, 0 }));
        bridge.page.scripts.clear();

        ProcessorTestAccess::queue (bridge.processor, 1, 2.5f);
        bridge.run ("");
        EXPECT_EQ (bridge.page.scripts[0], "if(typeof updateKnobFromHost === 'function') { updateKnobFromHost('b', 2.5); }");
    }

    TEST (PageBridge, AnOutOfRangeSlotEndsTheKnobMovesForThatTick)
    {
        Bridge bridge;
        bridge.processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"a"})" }));

        for (const auto slot : { 0, 30, 0, -1, 0 })
            ProcessorTestAccess::queue (bridge.processor, slot, 1.0f);

        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ({ "updateKnobFromHost", "updateMeters" }));
        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ({ "updateKnobFromHost", "updateMeters" }));
        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ({ "updateKnobFromHost", "updateMeters" }));
    }

    TEST (PageBridge, AReboundSlotReportsItsNewChannel)
    {
        Bridge bridge;
        bridge.processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"old"})" }));
        ProcessorTestAccess::queue (bridge.processor, 0, 0.5f);
        bridge.processor.mapKnobsFromUiJson ("[]");

        bridge.run ("");
        EXPECT_EQ (bridge.page.scripts[0], PageScripts::updateKnob ("", 0.5f));
    }

    TEST (PageBridge, OnlyTheLatestCompileResultIsSentAndOnlyOnce)
    {
        Bridge bridge;
        prepare (bridge.processor);
        bridge.processor.updateCsoundCode (gainCsd());
        bridge.processor.updateCsoundCode (testcsd::make (testcsd::header (32, 2), "a1 nosuchopcode\nouts a1, a1"));

        bridge.run ("");
        EXPECT_TRUE (bridge.page.scripts[0].startsWith ("if(typeof handleBridgeStatus === 'function') { handleBridgeStatus(false, '"));
        EXPECT_TRUE (bridge.page.scripts[0].contains ("nosuchopcode"));

        bridge.run ("");
        EXPECT_EQ (bridge.page.calls(), juce::StringArray ("updateMeters"));
    }

    TEST (PageBridge, MetersGoOutEveryTickUnclipped)
    {
        Bridge bridge;
        prepare (bridge.processor);
        render (bridge.processor, 1.25f, -0.5f);

        bridge.run ("");
        EXPECT_EQ (bridge.page.scripts.strings.getLast(),
                   "if(typeof updateMeters === 'function') { updateMeters(1.250, 0.500); }");
    }
}
