/*
 * Provides the end-to-end test fixture for the plug-in editor. A gtest global environment starts
 * one page server process for the whole test program. Each test then gets a fresh processor,
 * prepared for stereo and fed by a background thread that plays the host's audio thread.
 * openEditor builds the editor and finds its web view; readPage evaluates an expression in that
 * page, which posts the answer back to the page server, where the fixture collects it. waitForPage
 * polls a DOM snapshot until a condition holds or time runs out.
 */
#include "EditorSession.h"

#include "processor/ProcessorFixture.h"
#include "support/GuiTestSupport.h"

#include "PluginEditor.h"
#include "WebView.h"

#include <cmath>
#include <unistd.h>

namespace
{
    /** The page server for the whole run; one per test program, on the editor's origin. */
    class PageServerEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            server = std::make_unique<PageServerProcess>();
            // A failed assertion here leaves the server running state false, so every test's SetUp
            // check fails too.
            ASSERT_TRUE (server->isRunning()) << server->getProblem();
        }

        void TearDown() override { server.reset(); }

        std::unique_ptr<PageServerProcess> server;
    };

    // gtest takes ownership of the environment; this pointer stays usable for the whole run, but
    // the server it holds exists only between the environment's SetUp and TearDown.
    auto* const pageServerEnvironment = static_cast<PageServerEnvironment*> (
        ::testing::AddGlobalTestEnvironment (new PageServerEnvironment));

    /** What the tests read from the page: what it shows, from its own DOM. */
    constexpr const char* pageSnapshot = R"js((() => {
        const byId = (id) => document.getElementById(id);
        const text = (id) => (byId(id) ? byId(id).textContent : null);
        const code = byId('code');
        return {
            ready: typeof window.restoreSessionFromHost === 'function'
                && typeof window.updateMeters === 'function'
                && code !== null && code.value.length > 0,
            code: code ? code.value : null,
            notice: byId('code-notice') && !byId('code-notice').hidden ? byId('code-notice').textContent : null,
            status: text('status-title'),
            statusState: byId('status-title') ? byId('status-title').dataset.state : null,
            log: text('compile-log'),
            knobs: [...document.querySelectorAll('#knobs .knob')].map((knob) => ({
                channel: knob.dataset.channel,
                label: knob.getAttribute('aria-label'),
                value: knob.getAttribute('aria-valuenow'),
            })),
            meterLeft: byId('meter-left') ? Number(byId('meter-left').getAttribute('aria-valuenow')) : -1,
            meterRight: byId('meter-right') ? Number(byId('meter-right').getAttribute('aria-valuenow')) : -1,
            meterLeftText: text('meter-left-text'),
        };
    })())js";
}

PageServerProcess& pageServer()
{
    return *pageServerEnvironment->server;
}

juce::String jsString (const juce::String& text)
{
    // Serialising a string var gives a quoted, escaped literal that can be pasted straight into
    // JavaScript source; true keeps it on one line.
    return juce::JSON::toString (juce::var (text), true);
}

//==============================================================================
void EditorSession::SetUp()
{
    ASSERT_TRUE (pageServerEnvironment->server != nullptr && pageServer().isRunning());

    processor = std::make_unique<BrindlewaverAudioProcessor>();

    processortest::prepare (*processor, 2, sampleRate, blockSize);
    // HasFailure catches assertions raised inside prepare, which would not stop this method on
    // their own.
    ASSERT_FALSE (HasFailure()) << "the processor refused stereo buses";

    startRendering();
}

void EditorSession::TearDown()
{
    // The view closes before the plug-in goes, as in every host.
    editorWebView = nullptr;
    editor.reset();
    // Lets messages already queued by the editor or web view run before rendering stops and the
    // processor is released.
    GuiTestSupport::runMessageLoopFor (100);

    // The render thread calls processBlock, so it must be joined before releaseResources and
    // before the processor is destroyed.
    stopRendering();

    if (processor != nullptr)
        processor->releaseResources();

    processor.reset();
}

void EditorSession::openEditor()
{
    editor.reset (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (dynamic_cast<BrindlewaverAudioProcessorEditor*> (editor.get()), nullptr);

    // If several children are web views, the last one found is kept.
    for (auto* child : editor->getChildren())
        if (auto* view = dynamic_cast<WebView*> (child))
            editorWebView = view;

    ASSERT_NE (editorWebView, nullptr) << "the editor shows no web view";

    // The host's window: the editor at its own size, on screen.
    editor->setTopLeftPosition (40, 30);
    editor->setVisible (true);
    editor->addToDesktop (0);
}

void EditorSession::reopenProject (const juce::MemoryBlock& state)
{
    // Same order as TearDown: view, editor, render thread, then processor. No editor exists
    // afterwards, so openEditor must be called again before using the page.
    editorWebView = nullptr;
    editor.reset();
    stopRendering();
    processor.reset();

    processor = std::make_unique<BrindlewaverAudioProcessor>();
    processortest::prepare (*processor, 2, sampleRate, blockSize);
    // State is restored before rendering restarts, so the first rendered block already uses it.
    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    startRendering();
}

void EditorSession::runInPage (const juce::String& script)
{
    ASSERT_NE (editorWebView, nullptr);
    editorWebView->evaluateJavascript (script);
}

juce::var EditorSession::readPage (const juce::String& expression)
{
    // Process id plus a counter keeps each probe's markers distinct, for example pid 4312 on its
    // third probe gives "4312-3". The prefix and suffix frame the body so takeStoredText can pick
    // out this answer.
    const auto id = juce::String (getpid()) + "-" + juce::String (++probeCount);
    const auto prefix = "e2e-probe " + id + "\n";
    const auto suffix = "\nend of e2e-probe " + id;

    // An exception while evaluating the expression is sent back as probeError instead. A failed
    // fetch is swallowed, so the only sign of it is a timeout below.
    runInPage ("(async () => {"
               "  let body;"
               "  try { body = JSON.stringify ({ value: "
               + expression + " }); }"
                              "  catch (error) { body = JSON.stringify ({ probeError: String (error) }); }"
                              "  await fetch ('/api/code', { method: 'POST', headers: { 'Content-Type': 'text/plain; charset=utf-8' },"
                              "                              body: "
               + jsString (prefix) + " + body + " + jsString (suffix) + " });"
                                                                        "}) ().catch (() => {});");

    // Stays void if no answer arrives within 3000 ms, so the returned value is also void; a
    // probeError answer has no value field and gives void as well.
    juce::var result;
    auto nextLook = juce::Time::getMillisecondCounter();

    GuiTestSupport::runMessageLoopUntil ([&] {
        // The data folder is looked through every 20 ms, not at every turn of the loop.
        if (juce::Time::getMillisecondCounter() < nextLook)
            return false;

        nextLook = juce::Time::getMillisecondCounter() + 20;
        const auto text = pageServer().takeStoredText (prefix, suffix);
        // Text that is found but does not parse keeps the loop waiting.
        return text.has_value() && juce::JSON::parse (*text, result).wasOk();
    },
                                         3000);

    // Wrapped in an object: JUCE's parser takes only an object or an array at the top.
    return result["value"];
}

juce::var EditorSession::waitForPage (const std::function<bool (const juce::var&)>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::var snapshot;

    for (;;)
    {
        // Each probe can itself wait up to 3 s, so a call can run past timeoutMs by about that
        // much.
        snapshot = readPage (pageSnapshot);

        // A timed-out probe returns void, which is not an object and so never meets the condition.
        if (snapshot.isObject() && condition (snapshot))
            return snapshot;

        if (juce::Time::getMillisecondCounter() >= deadline)
            return snapshot;

        GuiTestSupport::runMessageLoopFor (50);
    }
}

juce::var EditorSession::waitForPageReady()
{
    return waitForPage ([] (const juce::var& page) { return (bool) page["ready"]; }, 30000);
}

bool EditorSession::waitForOutput (float left, float right, int timeoutMs)
{
    return GuiTestSupport::runMessageLoopUntil ([&] {
        // Compares only the last frame of the most recently rendered block, on both channels,
        // within 1e-4.
        return std::abs (outputLeft.load() - left) < 1.0e-4f && std::abs (outputRight.load() - right) < 1.0e-4f;
    },
                                                timeoutMs);
}

juce::RangedAudioParameter& EditorSession::hostParameter (int slot)
{
    // slot indexes the processor's parameter list, and the parameter found there is taken to be a
    // RangedAudioParameter.
    return *dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[slot]);
}

juce::String EditorSession::csd (const juce::String& body)
{
    return testcsd::make (testcsd::header (32, 2), body);
}

//==============================================================================
void EditorSession::startRendering()
{
    // Set before the thread starts, so its loop runs at least once.
    rendering = true;

    // A host's audio thread: one block of constant input about every 10 ms (a little faster
    // than real time at 48 kHz), the output's last frame kept for the tests.
    renderThread = std::thread ([this] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        while (rendering)
        {
            block.clear();
            juce::FloatVectorOperations::fill (block.getWritePointer (0), inputLevel, blockSize);
            juce::FloatVectorOperations::fill (block.getWritePointer (1), inputLevel, blockSize);
            processor->processBlock (block, midi);
            // The atomics hold just the last sample of each channel, overwritten every block.
            outputLeft = block.getSample (0, blockSize - 1);
            outputRight = block.getSample (1, blockSize - 1);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
}

void EditorSession::stopRendering()
{
    rendering = false;

    // The join waits for the current block to finish. The joinable check makes a second call a
    // no-op, which matters because reopenProject and TearDown both stop rendering.
    if (renderThread.joinable())
        renderThread.join();
}
