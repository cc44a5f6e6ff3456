#include "CsoundEngine.h"
#include "engine/CsoundEngineTestAccess.h"
#include "engine/TestCsds.h"

#include <csound/csound.h>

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
            holds consecutive input frames on both channels and records the lag. */
        bool processBlock (int frames)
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
                EXPECT_EQ (block.getSample (0, i), inputValue (first + i, 0)) << "frame " << i;
                EXPECT_EQ (block.getSample (1, i), inputValue (first + i, 1)) << "frame " << i;
            }

            lastPlayedFirstFrame = first;
            return false;
        }

        CsoundEngine& engine;
        long long nextFrame = 0;
        long long lag = -1;
        long long lastPlayedFirstFrame = -1;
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

    class LagAfterStart : public testing::TestWithParam<LagCase>
    {};

    // The same whether the render thread runs Csound's first period or the owner performed it
    // before handing the engine over.
    TEST_P (LagAfterStart, MatchesTheSilentBlocksAndSettledLag)
    {
        const auto& param = GetParam();

        for (const auto firstPeriodAhead : { false, true })
        {
            CsoundEngine engine (sampleRate);
            ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (param.ksmps))) << engine.getMessageLog();

            if (firstPeriodAhead)
            {
                ASSERT_TRUE (engine.performFirstPeriod());
            }

            NumberedSignal signal (engine);
            std::vector<int> silent;

            for (int block = 1; block <= 400; ++block)
                if (signal.processBlock (param.frames))
                    silent.push_back (block);

            EXPECT_EQ (silent, param.silentBlocks) << "first period ahead: " << firstPeriodAhead;
            EXPECT_EQ (signal.lag, param.settledLag) << "first period ahead: " << firstPeriodAhead;
            EXPECT_EQ (engine.getUnderrunCount(), static_cast<int> (param.silentBlocks.size()));
        }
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
                              [] (const testing::TestParamInfo<LagCase>& p) {
                                  return "frames" + std::to_string (p.param.frames) + "_ksmps" + std::to_string (p.param.ksmps);
                              });

    //==============================================================================
    TEST (CsoundEngineProcess, AZeroFrameBlockChangesNothing)
    {
        CsoundEngine engine (sampleRate);
        ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32)));
        NumberedSignal signal (engine);

        EXPECT_TRUE (signal.processBlock (441));
        EXPECT_TRUE (signal.processBlock (0));
        EXPECT_EQ (engine.getUnderrunCount(), 1);

        for (int block = 0; block < 100; ++block)
            ASSERT_FALSE (signal.processBlock (441)) << "block " << block;

        EXPECT_EQ (signal.lag, 441);
        EXPECT_EQ (engine.getUnderrunCount(), 1);
    }

    // Csound's buffers hold one period of its own channel count, so the channel layouts are
    // played at the shortest period too, where a stride past them shows at once.
    TEST (CsoundEngineProcess, OneCsoundChannelHearsHostChannelZeroOnly)
    {
        for (const auto ksmps : { 32, 1 })
        {
            CsoundEngine engine (sampleRate);
            ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (ksmps, 1), "a1 in\nout a1")));

            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            block.getWritePointer (0)[10] = 0.5f;
            block.getWritePointer (1)[10] = 0.25f;
            engine.process (block);

            EXPECT_EQ (block.getSample (0, 10), 0.5f) << "ksmps " << ksmps;
            EXPECT_EQ (block.getMagnitude (1, 0, 64), 0.0f) << "ksmps " << ksmps;
        }
    }

    TEST (CsoundEngineProcess, FourCsoundChannelsGetSilenceOnTwoAndThree)
    {
        // Channels 2 and 3 come back on the outputs added to 0 and 1, doubled; Csound's own
        // outputs 2 and 3 are not heard.
        for (const auto ksmps : { 32, 1 })
        {
            CsoundEngine engine (sampleRate);
            ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (ksmps, 4),
                                                                "a1, a2, a3, a4 inq\noutq a1 + 2 * a3, a2 + 2 * a4, a(1), a(1)")));

            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            block.getWritePointer (0)[3] = 0.5f;
            block.getWritePointer (1)[3] = -0.25f;
            engine.process (block);

            EXPECT_EQ (block.getSample (0, 3), 0.5f) << "ksmps " << ksmps;
            EXPECT_EQ (block.getSample (1, 3), -0.25f) << "ksmps " << ksmps;
            EXPECT_EQ (block.getMagnitude (0, 0, 3), 0.0f) << "ksmps " << ksmps;
        }
    }

    TEST (CsoundEngineProcess, FillsCsoundsInputByItsOwnInputChannelCount)
    {
        struct Case
        {
            const char* header;
            const char* body;
            float left, right;
        };

        const Case cases[] = {
            // one input channel, heard on both outputs
            { "nchnls_i = 1", "a1 in\nouts a1, a1", 0.5f, 0.5f },
            // four input channels, two outputs: 2 and 3 are silent
            { "nchnls_i = 4", "a1, a2, a3, a4 inq\nouts a1 + a3, a2 + a4", 0.5f, 0.25f },
        };

        for (const auto ksmps : { 32, 1 })
        {
            for (const auto& c : cases)
            {
                CsoundEngine engine (sampleRate);
                ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (ksmps, 2) + "\n" + c.header, c.body)))
                    << engine.getMessageLog();

                juce::AudioBuffer<float> block (2, 64);
                block.clear();
                block.getWritePointer (0)[5] = 0.5f;
                block.getWritePointer (1)[5] = 0.25f;
                engine.process (block);

                EXPECT_EQ (block.getSample (0, 5), c.left) << c.header << ", ksmps " << ksmps;
                EXPECT_EQ (block.getSample (1, 5), c.right) << c.header << ", ksmps " << ksmps;
            }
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
            CsoundEngine engine (sampleRate);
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

    TEST (CsoundEngineProcess, APerformanceThatEndsInsideALongBlockSilencesTheRestOfIt)
    {
        // With ksmps 32 the block goes through in four slices of 2048 frames; the score lasts 100
        // periods, so the second slice ends the performance short of its 64 periods.
        CsoundEngine engine (sampleRate);
        ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32, "i 1 0 [3200 / 48000]")));

        juce::AudioBuffer<float> block (2, 8192);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 8192; ++i)
                block.setSample (channel, i, inputValue (i, channel));

        engine.process (block);

        EXPECT_FALSE (engine.isRunning());
        EXPECT_EQ (block.getSample (0, 2047), inputValue (2047, 0)) << "the first slice plays";
        EXPECT_EQ (block.getMagnitude (2048, 8192 - 2048), 0.0f);
    }

    TEST (CsoundEngineProcess, ABusyLockPassesTheBlockDryWithoutStoringItsInput)
    {
        // The orchestra flips every sample's sign, so a block that went through Csound is told
        // apart from one that passed dry. Blocks of two periods play with no lag.
        CsoundEngine engine (sampleRate);
        ASSERT_TRUE (engine.compileAndStart (testcsd::inverted (32))) << engine.getMessageLog();

        const auto numberedBlock = [] (long long firstFrame) {
            juce::AudioBuffer<float> block (2, 64);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 64; ++i)
                    block.setSample (channel, i, inputValue (firstFrame + i, channel));

            return block;
        };

        const auto expectBlock = [] (const juce::AudioBuffer<float>& block, long long firstFrame, float sign,
                                     const char* what) {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ (block.getSample (channel, i), sign * inputValue (firstFrame + i, channel))
                        << what << ", channel " << channel << ", frame " << i;
        };

        auto before = numberedBlock (0);
        engine.process (before);
        expectBlock (before, 0, -1.0f, "the block before went through Csound");

        juce::WaitableEvent locked, release;
        std::thread writer ([&] {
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

    //==============================================================================
    // Code whose output depends on every input frame it has had and on the frames it has made:
    // a dropped, repeated or shifted frame anywhere changes all that follows.
    juce::String statefulCode (int ksmps)
    {
        return testcsd::make (testcsd::header (ksmps, 2),
                              "a1, a2 ins\n"
                              "aosc oscili 0.25, 441\n"
                              "alow tone a1 + aosc, 1000\n"
                              "outs alow, 0.5 * a2 - aosc");
    }

    /** Noise from a fixed seed: different on each channel, exact in float and double. */
    juce::AudioBuffer<float> noiseInput (int frames)
    {
        juce::AudioBuffer<float> input (2, frames);
        juce::Random random (1234);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < frames; ++i)
                input.setSample (channel, i, random.nextFloat() - 0.5f);

        return input;
    }

    /** Csound's own rendering of the code on the input, driven straight through its API with the
        options the engine gives it, rounded to float as the engine hands it to the host. With
        the first period ahead, Csound first performs one period of silence whose output is not
        kept, as the engine's owner has it do before the host's audio arrives. */
    juce::AudioBuffer<float> renderWithCsound (const juce::String& code, const juce::AudioBuffer<float>& input,
                                               bool firstPeriodAhead)
    {
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        output.clear();

        auto* csound = csoundCreate (nullptr);
        EXPECT_NE (csound, nullptr);

        if (csound == nullptr)
            return output;

        for (const auto* option : { "-m0", "-d", "-n", "-+rtaudio=null", "-r48000" })
            EXPECT_EQ (csoundSetOption (csound, option), 0) << option;

        EXPECT_EQ (csoundCompileCsdText (csound, code.toRawUTF8()), 0);
        EXPECT_EQ (csoundStart (csound), 0);

        const auto ksmps = static_cast<int> (csoundGetKsmps (csound));
        auto* spin = csoundGetSpin (csound);
        const auto* spout = csoundGetSpout (csound);

        if (firstPeriodAhead)
        {
            std::fill (spin, spin + 2 * ksmps, 0.0);
            EXPECT_EQ (csoundPerformKsmps (csound), 0);
        }

        for (int start = 0; start + ksmps <= input.getNumSamples(); start += ksmps)
        {
            for (int i = 0; i < ksmps; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    spin[2 * i + channel] = input.getSample (channel, start + i);

            if (csoundPerformKsmps (csound) != 0)
            {
                ADD_FAILURE() << "Csound's performance ended at frame " << start;
                break;
            }

            for (int i = 0; i < ksmps; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    output.setSample (channel, start + i, static_cast<float> (spout[2 * i + channel]));
        }

        csoundDestroy (csound);
        return output;
    }

    struct BlockCase
    {
        int frames, ksmps;
        int settledLag; // silent frames before the first sound; none after it
    };

    void PrintTo (const BlockCase& c, std::ostream* os)
    {
        *os << c.frames << " frames, ksmps " << c.ksmps;
    }

    class BlocksAndPeriods : public testing::TestWithParam<BlockCase>
    {};

    TEST_P (BlocksAndPeriods, PlayWhatCsoundRendersWithoutAGapAfterTheSettledLag)
    {
        const auto& param = GetParam();
        const auto code = statefulCode (param.ksmps);
        const auto blocks = std::max (4, 120000 / param.frames);
        const auto totalFrames = blocks * param.frames;
        const auto input = noiseInput (totalFrames);

        for (const auto firstPeriodAhead : { false, true })
        {
            SCOPED_TRACE (firstPeriodAhead ? "first period performed ahead" : "first period in the first block");
            const auto expected = renderWithCsound (code, input, firstPeriodAhead);

            CsoundEngine engine (sampleRate);
            ASSERT_TRUE (engine.compileAndStart (code)) << engine.getMessageLog();

            if (firstPeriodAhead)
            {
                ASSERT_TRUE (engine.performFirstPeriod());
            }

            juce::AudioBuffer<float> played (2, totalFrames);
            juce::AudioBuffer<float> block (2, param.frames);

            for (int start = 0; start < totalFrames; start += param.frames)
            {
                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, input, channel, start, param.frames);

                engine.process (block);

                for (int channel = 0; channel < 2; ++channel)
                    played.copyFrom (channel, start, block, channel, 0, param.frames);
            }

            // Csound's rendering stops at its last whole period; the engine lags by the settled lag.
            const auto comparable = totalFrames - param.settledLag - param.ksmps;
            int mismatches = 0;

            for (int channel = 0; channel < 2; ++channel)
            {
                EXPECT_EQ (played.getMagnitude (channel, 0, param.settledLag), 0.0f) << "channel " << channel;

                for (int t = 0; t < comparable; ++t)
                    if (played.getSample (channel, param.settledLag + t) != expected.getSample (channel, t) && mismatches++ < 5)
                        ADD_FAILURE() << "channel " << channel << ", frame " << param.settledLag + t << ": played "
                                      << played.getSample (channel, param.settledLag + t) << ", Csound made "
                                      << expected.getSample (channel, t);
            }

            EXPECT_EQ (mismatches, 0);

            // Every silent block lies within the settled lag.
            EXPECT_EQ (engine.getUnderrunCount(), (param.settledLag + param.frames - 1) / param.frames);
        }
    }

    std::string nameOf (const testing::TestParamInfo<BlockCase>& p)
    {
        return "frames" + std::to_string (p.param.frames) + "_ksmps" + std::to_string (p.param.ksmps);
    }

    // With ksmps 32 a slice is 2048 frames. The first slice of a block carries the remainder
    // (1089 of 40001, 2047 of 8191) or, when that is shorter than a period, the remainder and
    // one whole slice (2049); only the first block's first slice is silent.
    INSTANTIATE_TEST_SUITE_P (LongBlocks, BlocksAndPeriods,
                              testing::Values (BlockCase { 4096, 32, 0 },
                                               BlockCase { 8192, 32, 0 },
                                               BlockCase { 16384, 32, 0 },
                                               BlockCase { 40000, 32, 0 },
                                               BlockCase { 2049, 32, 2049 },
                                               BlockCase { 8191, 32, 2047 },
                                               BlockCase { 40001, 32, 1089 },
                                               BlockCase { 16384, 64, 0 },
                                               BlockCase { 20000, 441, 5006 }),
                              nameOf);

    // Periods shorter than 32 frames. A block of one frame waits for a whole period (ksmps - 1
    // silent blocks); other blocks up to 64 periods lag by one block unless they hold whole
    // periods. Longer blocks go in slices of 64 periods (64 frames at ksmps 1, 640 at 10, 1024
    // at 16, 1984 at 31), the first slice of the first block silent when it is not whole
    // periods: 256 of 4096 and 512 of 8192 at ksmps 10, 128 and 256 at 31.
    INSTANTIATE_TEST_SUITE_P (ShortPeriods, BlocksAndPeriods,
                              testing::Values (BlockCase { 1, 1, 0 },
                                               BlockCase { 32, 1, 0 },
                                               BlockCase { 64, 1, 0 },
                                               BlockCase { 512, 1, 0 },
                                               BlockCase { 4096, 1, 0 },
                                               BlockCase { 8192, 1, 0 },
                                               BlockCase { 1, 10, 9 },
                                               BlockCase { 32, 10, 32 },
                                               BlockCase { 64, 10, 64 },
                                               BlockCase { 512, 10, 512 },
                                               BlockCase { 4096, 10, 256 },
                                               BlockCase { 8192, 10, 512 },
                                               BlockCase { 1, 16, 15 },
                                               BlockCase { 32, 16, 0 },
                                               BlockCase { 64, 16, 0 },
                                               BlockCase { 512, 16, 0 },
                                               BlockCase { 4096, 16, 0 },
                                               BlockCase { 8192, 16, 0 },
                                               BlockCase { 1, 31, 30 },
                                               BlockCase { 32, 31, 32 },
                                               BlockCase { 64, 31, 64 },
                                               BlockCase { 512, 31, 512 },
                                               BlockCase { 4096, 31, 128 },
                                               BlockCase { 8192, 31, 256 }),
                              nameOf);

    TEST (CsoundEngineProcess, TheFirstPeriodPerformedAheadRunsTheInitPassOnce)
    {
        // The instrument's init pass reads a channel written before it and marks that it ran.
        CsoundEngine engine (sampleRate);
        ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (32, 2),
                                                            "ilevel chnget \"level\"\n"
                                                            "chnset ilevel + 1, \"initialised\"\n"
                                                            "asig init ilevel\nouts asig, asig")));
        engine.setControlChannel ("level", 0.25);
        auto* const csound = CsoundEngineTestAccess::instance (engine);

        ASSERT_TRUE (engine.performFirstPeriod());
        EXPECT_EQ (csoundGetCurrentTimeSamples (csound), 32);
        EXPECT_EQ (csoundGetControlChannel (csound, "initialised", nullptr), 1.25);

        EXPECT_TRUE (engine.performFirstPeriod()) << "a second call does nothing";
        EXPECT_EQ (csoundGetCurrentTimeSamples (csound), 32);

        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        engine.process (block);
        EXPECT_EQ (csoundGetCurrentTimeSamples (csound), 96);
        EXPECT_EQ (block.getSample (0, 0), 0.25f);
        EXPECT_EQ (block.getSample (1, 63), 0.25f);

        CsoundEngine playedFirst (sampleRate);
        ASSERT_TRUE (playedFirst.compileAndStart (testcsd::passThrough (32)));
        playedFirst.process (block);
        EXPECT_TRUE (playedFirst.performFirstPeriod()) << "nothing once the render thread has run periods";
        EXPECT_EQ (csoundGetCurrentTimeSamples (CsoundEngineTestAccess::instance (playedFirst)), 64);
    }

    TEST (CsoundEngineProcess, ExtraHostChannelsAreLeftAlone)
    {
        CsoundEngine engine (sampleRate);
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
