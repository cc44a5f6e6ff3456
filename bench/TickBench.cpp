// The bridge tick's cost on the message thread, under a private Xvfb display, with the real
// system clipboard and a real web view showing the real page from the real page server.
//
// Each iteration is one tick; between two ticks the message loop runs for the tick interval, as
// in the editor, so the page keeps drawing its meters and the other programs on the display get
// their turn. Only the tick itself is timed. Reported per case: the median, 90th percentile and
// maximum time of one tick, and how many ticks missed a change they should have seen. One more
// case times the closing of an editor, which must not wait for its web view helper.
//
// Run: tick_bench [--benchmark_filter=...]. It starts its own Xvfb, page server and web view.

#include "PageBridge.h"
#include "CodeDownload.h"
#include "BrowserLauncher.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "EditorClipboard.h"
#include "HelperProcessWebView.h"

#include "support/ExternalClipboardOwner.h"
#include "support/PageServerProcess.h"
#include "support/XvfbDisplay.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace juce
{
    // JUCE's own step of the message loop (juce_linux_Messaging.cpp).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr int tickIntervalMs = BrindlewaverAudioProcessorEditor::tickIntervalMs;

    int reportXError (Display* display, XErrorEvent* event)
    {
        char description[128] = {};
        XGetErrorText (display, event->error_code, description, (int) sizeof (description));
        std::fprintf (stderr, "X error ignored: %s (request %d)\n", description, (int) event->request_code);
        return 0;
    }

    bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return condition();

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    void runMessageLoopFor (int milliseconds)
    {
        runMessageLoopUntil ([] { return false; }, milliseconds);
    }

    /** Everything the benchmarks share: display, page server, processor, page, bridge. */
    struct Rig
    {
        Rig()
        {
            if (! display.isRunning())
            {
                problem = "Xvfb did not start";
                return;
            }

            XSetErrorHandler (reportXError);
            observer = XOpenDisplay (nullptr);

            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                                "WM_STATE", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                "_NET_WM_STATE_HIDDEN" })
                XInternAtom (observer, name, False);

            clipboardAtom = XInternAtom (observer, "CLIPBOARD", False);
            XSync (observer, False);

            gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            server = std::make_unique<PageServerProcess>();

            if (! server->isRunning())
            {
                problem = server->getProblem();
                return;
            }

            processorObject = std::make_unique<BrindlewaverAudioProcessor>();
            auto& processor = *processorObject;
            processor.enableAllBuses();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            processor.setBusesLayout (layout);
            processor.setRateAndBufferSizeDetails (48000.0, 512);
            processor.prepareToPlay (48000.0, 512);
            processor.updateCsoundCode ("<CsoundSynthesizer>\n<CsInstruments>\nksmps = 32\nnchnls = 2\n0dbfs = 1\n"
                                        "instr 1\nkgain chnget \"bench\"\na1, a2 ins\nouts a1 * kgain, a2 * kgain\nendin\n"
                                        "</CsInstruments>\n<CsScore>\ni 1 0 z\n</CsScore>\n</CsoundSynthesizer>\n");

            view = std::make_unique<HelperProcessWebView> (juce::File (BRINDLEWAVER_WEBVIEW_HELPER));
            bool pageLoaded = false;
            view->onPageLoaded = [&] (const juce::String& url) { pageLoaded = pageLoaded || url.startsWith (server->getOrigin()); };

            window.setBounds (40, 30, BrindlewaverAudioProcessorEditor::width, BrindlewaverAudioProcessorEditor::height);
            view->setBounds (window.getLocalBounds());
            window.addAndMakeVisible (*view);
            window.setVisible (true);
            window.addToDesktop (0);
            view->goToURL (BrindlewaverAudioProcessorEditor::makePageAddress (processor.getInstanceId(), juce::Time::currentTimeMillis()));

            if (! runMessageLoopUntil ([&] { return pageLoaded; }, 30000))
            {
                problem = "the page did not load";
                return;
            }

            view->onPageLoaded = nullptr;

            token = std::make_shared<DownloadToken> (processor, clipboard);
            bridge = std::make_unique<PageBridge> (processor, clipboard,
                                                   PageBridge::Actions { [this] (const juce::String& a) { CodeDownload::start (a, token); },
                                                                         [] (const juce::String& a) { BrowserLauncher::open (a); } },
                                                   pageServerOriginText());

            // Let the page start and its first message go by, as in an editor that has been
            // open for a moment.
            for (int i = 0; i < 40; ++i)
                tickThenWait();
        }

        ~Rig()
        {
            if (token != nullptr)
                token->revoke();

            bridge.reset();
            view.reset();
            window.removeFromDesktop();
            server.reset();

            if (processorObject != nullptr)
                processorObject->releaseResources();

            processorObject.reset();
            gui.reset();

            if (observer != nullptr)
                XCloseDisplay (observer);
        }

        static juce::String pageServerOriginText() { return BRINDLEWAVER_PAGE_SERVER_ORIGIN; }

        /** One tick, timed; then the message loop until the next tick is due. */
        double tickThenWait()
        {
            const auto start = std::chrono::steady_clock::now();
            bridge->tick (view.get());
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            runMessageLoopFor (tickIntervalMs);
            return seconds;
        }

        ::Window clipboardOwner() const { return XGetSelectionOwner (observer, clipboardAtom); }

        void dropClipboardOwner() const
        {
            XSetSelectionOwner (observer, clipboardAtom, None, CurrentTime);
            XSync (observer, False);
        }

        double benchValue() const
        {
            const auto values = processorObject->getChannelValues();
            const auto found = values.find ("bench");
            return found != values.end() ? found->second : -1.0;
        }

        XvfbDisplay display;
        Display* observer = nullptr;
        Atom clipboardAtom = None;
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
        std::unique_ptr<PageServerProcess> server;
        std::unique_ptr<BrindlewaverAudioProcessor> processorObject;
        juce::Component window;
        std::unique_ptr<WebView> view;
        EditorClipboard clipboard;
        std::shared_ptr<DownloadToken> token;
        std::unique_ptr<PageBridge> bridge;
        juce::String problem;
    };

    Rig* rig = nullptr;

    void report (benchmark::State& state, std::vector<double> seconds, int missed)
    {
        if (seconds.empty())
            return;

        std::sort (seconds.begin(), seconds.end());
        const auto at = [&] (double fraction) { return seconds[(size_t) (fraction * (double) (seconds.size() - 1))] * 1000.0; };
        state.counters["median_ms"] = at (0.5);
        state.counters["p90_ms"] = at (0.9);
        state.counters["max_ms"] = seconds.back() * 1000.0;
        state.counters["missed"] = missed;
    }

    /** Ticks while the clipboard keeps a text that is no message. */
    void measureUnchanged (benchmark::State& state)
    {
        std::vector<double> seconds;
        rig->tickThenWait(); // sees the text once

        for (auto _ : state)
        {
            const auto tick = rig->tickThenWait();
            state.SetIterationTime (tick);
            seconds.push_back (tick);
        }

        report (state, std::move (seconds), 0);
    }

    //==============================================================================
    void BM_TickUnchanged_ClearedClipboard (benchmark::State& state)
    {
        // The state after the plug-in cleared a message.
        rig->clipboard.setText ({});
        measureUnchanged (state);
    }

    void BM_TickUnchanged_OtherProgramOwnsClipboard (benchmark::State& state)
    {
        ExternalClipboardOwner xclip ("copied by another program");
        runMessageLoopUntil ([] { return rig->clipboard.getText() == "copied by another program"; }, 5000);
        measureUnchanged (state);
    }

    void BM_TickUnchanged_PageOwnsClipboard (benchmark::State& state)
    {
        // The usual state: the page's last message stays on the clipboard, which the web view
        // helper owns while it draws the meters that every tick sends.
        rig->view->evaluateJavascript ("navigator.clipboard.writeText ('SAVE_UI|[]');");
        runMessageLoopUntil ([] { return rig->clipboard.getText() == "SAVE_UI|[]"; }, 5000);
        measureUnchanged (state);
    }

    void BM_FrameworkReadOnly_PageOwnsClipboard (benchmark::State& state)
    {
        // The framework's clipboard read alone, at the tick's pace, for comparison with the
        // whole tick above.
        rig->view->evaluateJavascript ("navigator.clipboard.writeText ('SAVE_UI|[]');");
        runMessageLoopUntil ([] { return juce::SystemClipboard::getTextFromClipboard() == "SAVE_UI|[]"; }, 5000);
        std::vector<double> seconds;

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (juce::SystemClipboard::getTextFromClipboard());
            const auto read = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (read);
            seconds.push_back (read);
            runMessageLoopFor (tickIntervalMs);
        }

        report (state, std::move (seconds), 0);
    }

    void BM_TickChanged_ByOtherProgram (benchmark::State& state)
    {
        std::vector<double> seconds;
        std::unique_ptr<ExternalClipboardOwner> xclip;
        int missed = 0, value = 0;

        for (auto _ : state)
        {
            // A new owner with a new knob value before every tick (not timed). The old one goes
            // first and the clipboard is left without owner: a new xclip may get the old one's
            // window id, so only "no owner" and "an owner" can be told apart.
            xclip.reset();
            rig->dropClipboardOwner();
            ++value;
            xclip = std::make_unique<ExternalClipboardOwner> ("PARAM|bench|" + juce::String (value));
            runMessageLoopUntil ([] { return rig->clipboardOwner() != None; }, 5000);

            const auto tick = rig->tickThenWait();
            state.SetIterationTime (tick);
            seconds.push_back (tick);
            missed += rig->benchValue() == (double) value ? 0 : 1;
        }

        report (state, std::move (seconds), missed);
    }

    void BM_TickChanged_ByPage (benchmark::State& state)
    {
        std::vector<double> seconds;
        int missed = 0, value = 0;

        for (auto _ : state)
        {
            // The page writes a new knob value during the wait before every tick.
            ++value;
            rig->view->evaluateJavascript ("navigator.clipboard.writeText ('PARAM|bench|" + juce::String (value) + "');");
            runMessageLoopFor (tickIntervalMs);

            const auto tick = rig->tickThenWait();
            state.SetIterationTime (tick);
            seconds.push_back (tick);
            missed += rig->benchValue() == (double) value ? 0 : 1;
        }

        report (state, std::move (seconds), missed);
    }

    void BM_TickReportsLongCompileLog (benchmark::State& state)
    {
        // A short failing text whose compile prints 20,000 lines: the tick that reports it
        // escapes the whole log into the script for the page.
        const juce::String code = "<CsoundSynthesizer>\n<CsInstruments>\nksmps = 32\nnchnls = 2\n0dbfs = 1\n"
                                  "indx = 0\nloop:\nprints \"a line of the log\\n\"\nindx += 1\nif indx < 20000 igoto loop\n"
                                  "gifail ftgen 1, 0, 16, -23, \"/nonexistent/table.txt\"\n"
                                  "</CsInstruments>\n<CsScore>\n</CsScore>\n</CsoundSynthesizer>\n";
        std::vector<double> seconds;

        for (auto _ : state)
        {
            state.PauseTiming();
            rig->processorObject->updateCsoundCode (code);
            state.ResumeTiming();

            const auto tick = rig->tickThenWait();
            state.SetIterationTime (tick);
            seconds.push_back (tick);
        }

        report (state, std::move (seconds), 0);
    }

    /** Closing an editor (as a host closes the plug-in's view) after it has been open for the
        given time: the web view helper may still be starting GTK and WebKit, loading the page or
        showing it. Only the editor's destruction is timed. */
    void BM_EditorClose (benchmark::State& state)
    {
        std::vector<double> seconds;

        for (auto _ : state)
        {
            state.PauseTiming();
            std::unique_ptr<juce::AudioProcessorEditor> editor (rig->processorObject->createEditor());
            editor->setTopLeftPosition (60, 40);
            editor->setVisible (true);
            editor->addToDesktop (0);
            runMessageLoopFor ((int) state.range (0));
            state.ResumeTiming();

            const auto start = std::chrono::steady_clock::now();
            editor.reset();
            const auto close = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (close);
            seconds.push_back (close);

            state.PauseTiming();
            runMessageLoopFor (200);
            state.ResumeTiming();
        }

        report (state, std::move (seconds), 0);
    }

    constexpr int ticksPerCase = 200;
}

BENCHMARK (BM_TickUnchanged_ClearedClipboard)->UseManualTime()->Iterations (ticksPerCase)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TickUnchanged_OtherProgramOwnsClipboard)->UseManualTime()->Iterations (ticksPerCase)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TickUnchanged_PageOwnsClipboard)->UseManualTime()->Iterations (ticksPerCase)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FrameworkReadOnly_PageOwnsClipboard)->UseManualTime()->Iterations (ticksPerCase)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TickChanged_ByOtherProgram)->UseManualTime()->Iterations (ticksPerCase)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TickChanged_ByPage)->UseManualTime()->Iterations (ticksPerCase)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TickReportsLongCompileLog)->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorClose)->Arg (0)->Arg (50)->Arg (300)->Arg (1000)->Arg (3000)->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // The thread that first asks for the message manager (inside the rig) is the message
    // thread; the benchmarks run on it.
    auto shared = std::make_unique<Rig>();

    if (shared->problem.isNotEmpty())
    {
        std::fprintf (stderr, "tick_bench: %s\n", shared->problem.toRawUTF8());
        return 1;
    }

    rig = shared.get();
    benchmark::RunSpecifiedBenchmarks();
    rig = nullptr;
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
