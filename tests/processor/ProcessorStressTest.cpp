// Every thread that reaches the processor at once: the render thread with a running engine,
// code updates (good and bad), stops, knob moves from the page, knob lists, the host's name and
// text queries and the editor's reading of the page queue. Afterwards nothing recorded before a
// swap may be missing from the engine that followed it.

#include "ProcessorFixture.h"

#include <atomic>
#include <thread>

using namespace processortest;

namespace
{
    const juce::String badCode = testcsd::make (testcsd::header (32, 2), "a1 nosuchopcode\nouts a1, a1");

    /** Runs a function over and over on its own thread until stopped. */
    class Repeater
    {
    public:
        explicit Repeater (std::function<void (int)> body)
            : thread ([this, b = std::move (body)] {
                  for (int round = 0; ! stopped.load(); ++round)
                      b (round);
              })
        {
        }

        ~Repeater() { stop(); }

        void stop()
        {
            stopped = true;

            if (thread.joinable())
                thread.join();
        }

    private:
        std::atomic<bool> stopped { false };
        std::thread thread;
    };

    /** The host's render thread: blocks of constant input, one after the other. */
    class RenderLoop
    {
    public:
        explicit RenderLoop (BrindlewaverAudioProcessor& processor)
            : thread ([this, &processor] {
                  auto block = constantBlock (0.5f, 0.5f, 256);
                  juce::MidiBuffer midi;

                  while (running)
                      processor.processBlock (block, midi);
              })
        {
        }

        ~RenderLoop()
        {
            running = false;
            thread.join();
        }

    private:
        std::atomic<bool> running { true };
        std::thread thread;
    };

    /** The output that levelCsd() plays for the recorded channel values. */
    float expectedLevel (const BrindlewaverAudioProcessor& processor)
    {
        auto values = processor.getChannelValues();
        return static_cast<float> (values["level"] + 0.5 * values["offset"]);
    }

    TEST (ProcessorStress, EveryThreadAtOnceAndNoRecordedValueIsLost)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor, 2, 48000.0, 256);
        processor.updateCsoundCode (levelCsd());

        // Knob lists never bind "level" or "offset", so only the page's moves set them.
        const juce::String lists[] = {
            knobList ({ R"({"channel":"k0","text":"K0","range_max":2,"range_initial":1})",
                        R"({"channel":"k1","text":"K1","range_min":-1,"range_max":1})" }),
            "[]",
            "not json",
        };

        auto renderLoop = std::make_optional<RenderLoop> (processor);

        {
            Repeater codeUpdates ([&] (int round) { processor.updateCsoundCode (round % 3 == 2 ? badCode : levelCsd()); });
            Repeater stops ([&] (int) { processor.stopEngine(); std::this_thread::sleep_for (std::chrono::milliseconds (40)); });
            Repeater pageMoves ([&] (int round) { processor.updateControlValue (round % 2 == 0 ? "level" : "offset", round % 100 / 100.0); });
            Repeater knobLists ([&] (int round) { processor.mapKnobsFromUiJson (lists[round % 3]); });
            Repeater hostMoves ([&] (int round) { parameter (processor, round % 30).setValueNotifyingHost ((round % 101) / 100.0f); });
            Repeater hostQueries ([&] (int round) {
                auto& slot = parameter (processor, round % 30);
                juce::ignoreUnused (slot.getName (16), slot.getText (slot.getValue(), 16), processor.getChannelValues());
            });
            Repeater pageQueue ([&] (int) {
                drainPageQueue (processor);
                juce::ignoreUnused (processor.takeCompileResult(), processor.getOutputLevelLeft());
            });

            std::this_thread::sleep_for (std::chrono::seconds (3));
        }

        // Swaps racing with knob moves: after each, the engine that plays holds every value
        // recorded before its swap, and every value recorded after it.
        for (int round = 0; round < 6; ++round)
        {
            {
                Repeater pageMoves ([&] (int move) { processor.updateControlValue (move % 2 == 0 ? "level" : "offset", (move + round) % 50 / 64.0); });
                processor.updateCsoundCode (levelCsd());
            }

            renderLoop.reset();

            ASSERT_TRUE (processor.isEngineRunning());
            const auto expected = expectedLevel (processor);
            EXPECT_EQ (render (processor, 0.5f, 0.5f, 256), std::make_pair (expected, expected)) << "round " << round;

            renderLoop.emplace (processor);
        }
    }
}
