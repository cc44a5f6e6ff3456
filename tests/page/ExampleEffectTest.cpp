// The page opens with an example effect and a knob list for it. Both must work in the plug-in's
// engine as they are: the code compiles there, runs until stopped, and reads exactly the channels
// that the knobs write.

#include "CsoundEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

namespace
{
    // Rate both for the engine and for the test tone's phase; with 256-frame blocks, one second is
    // 187.5 blocks.
    constexpr double sampleRate = 48000.0;
    // Frames per process call; outputPeak runs whole blocks only, so 0.2 s gives 9600 / 256 =
    // 37.5, cut to 37 blocks.
    constexpr int blockSize = 256;

    // One knob of the list: the control channel it writes and its range with a starting value.
    struct Knob
    {
        std::string channel;
        double min, max, initial;
    };

    juce::String pageFile (const char* name)
    {
        return juce::File (BRINDLEWAVER_PAGE_DIR).getChildFile (name).loadFileAsString();
    }

    // Flattens the knob list: the JSON holds an array of elements, each with a "parameters" array,
    // and every parameter becomes one Knob in file order.
    std::vector<Knob> exampleKnobs()
    {
        std::vector<Knob> knobs;
        const auto list = juce::JSON::parse (pageFile ("example-knobs.json"));

        for (const auto& element : *list.getArray())
            for (const auto& item : *element["parameters"].getArray())
                knobs.push_back ({ item["channel"].toString().toStdString(),
                                   item["range_min"], item["range_max"], item["range_initial"] });

        return knobs;
    }

    /** Peak of the output over the given time, for a full-scale 440 Hz sine on both inputs. */
    float outputPeak (CsoundEngine& engine, double seconds, long long& frame)
    {
        // One stereo block, refilled with input before each process call, which leaves the output
        // in it for the peak reading.
        juce::AudioBuffer<float> block (2, blockSize);
        float peak = 0.0f;

        for (int n = 0; n < static_cast<int> (seconds * sampleRate / blockSize); ++n)
        {
            // frame belongs to the caller and keeps counting across calls, so consecutive calls
            // continue the same sine without a phase jump.
            for (int i = 0; i < blockSize; ++i, ++frame)
            {
                const auto sample = static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 440.0 * frame / sampleRate));
                block.setSample (0, i, sample);
                block.setSample (1, i, sample);
            }

            engine.process (block);
            // getMagnitude takes the largest absolute sample over both channels.
            peak = std::max (peak, block.getMagnitude (0, blockSize));
        }

        return peak;
    }

    TEST (ExampleEffect, ReadsExactlyTheChannelsOfTheExampleKnobs)
    {
        const auto code = pageFile ("example.csd").toStdString();
        // Captures the quoted name after each chnget; a channel named through a variable instead
        // of a literal string would not be seen.
        const std::regex chnget (R"(chnget\s+"([^"]*)\")");
        std::set<std::string> read;

        for (auto match = std::sregex_iterator (code.begin(), code.end(), chnget); match != std::sregex_iterator(); ++match)
            read.insert ((*match)[1]);

        std::set<std::string> written;

        for (const auto& knob : exampleKnobs())
        {
            written.insert (knob.channel);
            EXPECT_LT (knob.min, knob.max) << knob.channel;
            EXPECT_TRUE (knob.min <= knob.initial && knob.initial <= knob.max) << knob.channel;
        }

        // Without this, an effect that reads no channel and a knob list with no knobs would pass
        // as equal.
        EXPECT_FALSE (read.empty());
        // Equal sets hold both ways: every knob's channel is read, and nothing is read that no
        // knob writes.
        EXPECT_EQ (read, written);
    }

    TEST (ExampleEffect, RunsInTheEngineAndFollowsItsKnobs)
    {
        CsoundEngine engine (sampleRate);
        // On failure the message log shows why the code did not compile or start.
        ASSERT_TRUE (engine.compileAndStart (pageFile ("example.csd"))) << engine.getMessageLog();
        // Two outputs and two inputs match the two-channel block that outputPeak sends.
        EXPECT_EQ (engine.getNumChannels(), 2);
        EXPECT_EQ (engine.getNumInputChannels(), 2);

        // Knobs start where the list says before any audio runs.
        for (const auto& knob : exampleKnobs())
            engine.setControlChannel (knob.channel, knob.initial);

        // One frame counter for the whole test keeps the tone continuous from one phase to the
        // next.
        long long frame = 0;
        EXPECT_GT (outputPeak (engine, 0.5, frame), 0.1f) << "the example passes audio at its initial knob values";

        engine.setControlChannel ("gain", 0.0);
        outputPeak (engine, 0.2, frame); // the gain knob is smoothed
        // Only this second 0.2 s run is measured; 1e-3 is about -60 dB below the full-scale input.
        EXPECT_LT (outputPeak (engine, 0.2, frame), 1.0e-3f) << "gain 0 silences it";

        engine.setControlChannel ("gain", 1.0);
        engine.setControlChannel ("cutoff", 20.0);
        // Again the first run lets the change settle, and only the second is measured.
        outputPeak (engine, 0.2, frame);
        EXPECT_LT (outputPeak (engine, 0.2, frame), 0.1f) << "a 20 Hz cutoff takes out most of a 440 Hz tone";

        // Ten more seconds run before the engine is asked whether it still runs.
        outputPeak (engine, 10.0, frame);
        EXPECT_TRUE (engine.isRunning()) << "the score keeps the effect running";
    }
}
