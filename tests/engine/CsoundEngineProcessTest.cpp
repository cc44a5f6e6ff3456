#include "CsoundEngine.h"
#include "engine/CsoundEngineTestAccess.h"
#include "engine/TestCsds.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;

    // Input frame k carries (k + 1) / 2^20 on channel 0 and its negative on channel 1: exact in
    // float and double, never zero, and small enough that nothing clips.
    float inputValue (long long frame, int channel)
    {
        const auto value = static_cast<float> (frame + 1) / 1048576.0f;
        return channel == 0 ? value : -value;
    }

    long long frameOf (float value)
    {
        return std::llround (value * 1048576.0) - 1;
    }

    /** Feeds consecutive blocks of a numbered signal and checks what comes out. */
    class NumberedSignal
    {
    public:
        explicit NumberedSignal (CsoundEngine& e) : engine (e) {}

        /** Processes one block; returns true when it was silent, else checks that the block
            holds input frames on both channels, consecutive ones unless input may have been
            dropped, and records the lag. */
        bool processBlock (int frames, bool inputMayBeDropped = false)
        {
            juce::AudioBuffer<float> block (2, frames);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < frames; ++i)
                    block.setSample (channel, i, inputValue (nextFrame + i, channel));

            engine.process (block);
            const auto start = nextFrame;
            nextFrame += frames;

            if (frames == 0 || block.getMagnitude (0, frames) == 0.0f)
                return true;

            const auto first = frameOf (block.getSample (0, 0));
            lag = start - first;

            for (int i = 0; i < frames; ++i)
            {
                const auto frame = inputMayBeDropped ? frameOf (block.getSample (0, i)) : first + i;
                EXPECT_EQ (block.getSample (0, i), inputValue (frame, 0)) << "frame " << i;
                EXPECT_EQ (block.getSample (1, i), inputValue (frame, 1)) << "frame " << i;

                if (i > 0 && frame != lastPlayedFrame + 1)
                    ++jumps;

                lastPlayedFrame = frame;
            }

            lastPlayedFirstFrame = first;
            return false;
        }

        CsoundEngine& engine;
        long long nextFrame = 0;
        long long lag = -1;
        long long lastPlayedFirstFrame = -1;
        long long lastPlayedFrame = -1;
        int jumps = 0; // places inside played blocks where the input frames do not follow on
    };

    //==============================================================================
    struct LagCase
    {
        int frames, ksmps;
        std::vector<int> silentBlocks; // 1 is the first block after the start
        long long settledLag;
    };

    void PrintTo (const LagCase& c, std::ostream* os)
    {
        *os << c.frames << " frames, ksmps " << c.ksmps;
    }

    class LagAfterStart : public testing::TestWithParam<LagCase> {};

    TEST_P (LagAfterStart, MatchesTheSilentBlocksAndSettledLag)
    {
        const auto& param = GetParam();
        CsoundEngine engine (sampleRate, param.frames);
        ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (param.ksmps))) << engine.getMessageLog();

        NumberedSignal signal (engine);
        std::vector<int> silent;

        for (int block = 1; block <= 400; ++block)
            if (signal.processBlock (param.frames))
                silent.push_back (block);

        EXPECT_EQ (silent, param.silentBlocks);
        EXPECT_EQ (signal.lag, param.settledLag);
        EXPECT_EQ (engine.getUnderrunCount(), static_cast<int> (param.silentBlocks.size()));
    }

    INSTANTIATE_TEST_SUITE_P (Engine, LagAfterStart,
                              testing::Values (LagCase { 512, 32, {}, 0 },
                                               LagCase { 256, 64, {}, 0 },
                                               LagCase { 480, 64, { 1 }, 480 },
                                               LagCase { 441, 32, { 1 }, 441 },
                                               LagCase { 32, 128, { 1, 2, 3 }, 96 },
                                               LagCase { 64, 100, { 1, 3 }, 128 },
                                               LagCase { 127, 256, { 1, 2, 129 }, 381 },
                                               LagCase { 439, 441, { 1, 221 }, 878 }),
                              [] (const testing::TestParamInfo<LagCase>& p)
                              {
                                  return "frames" + std::to_string (p.param.frames) + "_ksmps" + std::to_string (p.param.ksmps);
                              });

    //==============================================================================
    TEST (CsoundEngineProcess, AZeroFrameBlockRunsWaitingPeriodsAndCountsNoUnderrun)
    {
        // 2080 frames are 65 periods of 32: the first block runs only 64 of them.
        constexpr int frames = 2080;

        for (const bool withEmptyBlock : { false, true })
        {
            CsoundEngine engine (sampleRate, frames);
            ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32)));
            NumberedSignal signal (engine);

            EXPECT_TRUE (signal.processBlock (frames));

            if (withEmptyBlock)
            {
                EXPECT_TRUE (signal.processBlock (0));
            }

            EXPECT_EQ (engine.getUnderrunCount(), 1);

            // The output ring loses 32 frames a block; the period that the empty block ran
            // postpones the next silent block by one.
            int played = 0;

            while (! signal.processBlock (frames))
                ++played;

            EXPECT_EQ (played, withEmptyBlock ? 65 : 64);
        }
    }

    TEST (CsoundEngineProcess, OneCsoundChannelHearsHostChannelZeroOnly)
    {
        CsoundEngine engine (sampleRate, 64);
        ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (32, 1), "a1 in\nout a1")));

        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        block.getWritePointer (0)[10] = 0.5f;
        block.getWritePointer (1)[10] = 0.25f;
        engine.process (block);

        EXPECT_EQ (block.getSample (0, 10), 0.5f);
        EXPECT_EQ (block.getMagnitude (1, 0, 64), 0.0f);
    }

    TEST (CsoundEngineProcess, FourCsoundChannelsGetSilenceOnTwoAndThree)
    {
        // Channels 2 and 3 come back on the outputs added to 0 and 1, doubled; Csound's own
        // outputs 2 and 3 are not heard.
        CsoundEngine engine (sampleRate, 64);
        ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (32, 4),
                                                            "a1, a2, a3, a4 inq\noutq a1 + 2 * a3, a2 + 2 * a4, a(1), a(1)")));

        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        block.getWritePointer (0)[3] = 0.5f;
        block.getWritePointer (1)[3] = -0.25f;
        engine.process (block);

        EXPECT_EQ (block.getSample (0, 3), 0.5f);
        EXPECT_EQ (block.getSample (1, 3), -0.25f);
        EXPECT_EQ (block.getMagnitude (0, 0, 3), 0.0f);
    }

    TEST (CsoundEngineProcess, FillsCsoundsInputByItsOwnInputChannelCount)
    {
        struct Case { const char* header; const char* body; float left, right; };

        const Case cases[] = {
            // one input channel, heard on both outputs
            { "nchnls_i = 1", "a1 in\nouts a1, a1", 0.5f, 0.5f },
            // four input channels, two outputs: 2 and 3 are silent
            { "nchnls_i = 4", "a1, a2, a3, a4 inq\nouts a1 + a3, a2 + a4", 0.5f, 0.25f },
        };

        for (const auto& c : cases)
        {
            CsoundEngine engine (sampleRate, 64);
            ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (32, 2) + "\n" + c.header, c.body)))
                << engine.getMessageLog();

            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            block.getWritePointer (0)[5] = 0.5f;
            block.getWritePointer (1)[5] = 0.25f;
            engine.process (block);

            EXPECT_EQ (block.getSample (0, 5), c.left) << c.header;
            EXPECT_EQ (block.getSample (1, 5), c.right) << c.header;
        }
    }

    TEST (CsoundEngineProcess, EndOfPerformanceDropsThatPeriodAndStopsTheEngine)
    {
        struct Case
        {
            int scorePeriods, firstBlock, secondBlock;
            bool secondBlockPlays;
        };

        // The period after the score's last one ends the performance; each second block runs
        // three periods, the last of which is that one.
        for (const auto c : { Case { 3, 40, 88, true }, Case { 2, 8, 96, false } })
        {
            CsoundEngine engine (sampleRate, 128);
            const auto score = "i 1 0 [" + juce::String (c.scorePeriods * 32) + " / 48000]";
            ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32, score)));
            NumberedSignal signal (engine);

            EXPECT_TRUE (signal.processBlock (c.firstBlock));
            EXPECT_TRUE (engine.isRunning());

            EXPECT_EQ (signal.processBlock (c.secondBlock), ! c.secondBlockPlays);
            EXPECT_FALSE (engine.isRunning());

            if (c.secondBlockPlays)
            {
                EXPECT_EQ (signal.lastPlayedFirstFrame, 0);
            }

            EXPECT_TRUE (signal.processBlock (64)) << "an ended engine plays nothing";
            engine.setControlChannel ("level", 1.0); // does nothing
        }
    }

    TEST (CsoundEngineProcess, ABusyLockPassesTheBlockDryWithoutStoringItsInput)
    {
        // The orchestra flips every sample's sign, so a block that went through Csound is told
        // apart from one that passed dry. Blocks of two periods play with no lag.
        CsoundEngine engine (sampleRate, 64);
        ASSERT_TRUE (engine.compileAndStart (testcsd::inverted (32))) << engine.getMessageLog();

        const auto numberedBlock = [] (long long firstFrame)
        {
            juce::AudioBuffer<float> block (2, 64);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 64; ++i)
                    block.setSample (channel, i, inputValue (firstFrame + i, channel));

            return block;
        };

        const auto expectBlock = [] (const juce::AudioBuffer<float>& block, long long firstFrame, float sign,
                                     const char* what)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ (block.getSample (channel, i), sign * inputValue (firstFrame + i, channel))
                        << what << ", channel " << channel << ", frame " << i;
        };

        auto before = numberedBlock (0);
        engine.process (before);
        expectBlock (before, 0, -1.0f, "the block before went through Csound");

        juce::WaitableEvent locked, release;
        std::thread writer ([&]
        {
            const juce::ScopedLock hold (CsoundEngineTestAccess::lock (engine));
            locked.signal();
            release.wait();
        });
        locked.wait();

        auto busy = numberedBlock (64);
        engine.process (busy);

        release.signal();
        writer.join();

        expectBlock (busy, 64, 1.0f, "the busy block passed dry");

        auto after = numberedBlock (128);
        engine.process (after);
        expectBlock (after, 128, -1.0f, "the next block follows straight on: the busy block's input is gone");
        EXPECT_EQ (engine.getUnderrunCount(), 0);
    }

    TEST (CsoundEngineProcess, BlocksOf4096WithKsmps32AlternateAndDropExcessInput)
    {
        CsoundEngine engine (sampleRate, 4096);
        ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32)));
        NumberedSignal signal (engine);

        for (int block = 1; block <= 40; ++block)
            EXPECT_EQ (signal.processBlock (4096, true), block % 2 == 1) << "block " << block;

        EXPECT_GT (signal.jumps, 0) << "once the input ring is full, excess input is not stored";
    }

    TEST (CsoundEngineProcess, BlocksLongerThanTheOutputRingAreAlwaysSilent)
    {
        struct Case { int frames, ksmps; };

        for (const auto [frames, ksmps] : { Case { 16353, 32 }, Case { 16384, 64 }, Case { 20000, 441 } })
        {
            CsoundEngine engine (sampleRate, frames);
            ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (ksmps)));
            NumberedSignal signal (engine);

            for (int block = 0; block < 6; ++block)
                EXPECT_TRUE (signal.processBlock (frames)) << frames << " frames, ksmps " << ksmps;
        }
    }

    TEST (CsoundEngineProcess, ExtraHostChannelsAreLeftAlone)
    {
        CsoundEngine engine (sampleRate, 64);
        ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32)));

        juce::AudioBuffer<float> block (3, 64);
        block.clear();
        block.setSample (2, 9, 0.75f);
        block.setSample (0, 9, 0.5f);
        engine.process (block);

        EXPECT_EQ (block.getSample (0, 9), 0.5f);
        EXPECT_EQ (block.getSample (2, 9), 0.75f);
    }
}
