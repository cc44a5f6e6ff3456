/*
 * Tests for how CsoundEngine compiles and starts a CSD text. The areas covered are the sample rate
 * it forces on the orchestra, the period and channel count it reports, and the stopped, silent
 * state left by a failed compile. Other tests check that the engine leaves no Csound instance
 * alive and no files in the working directory, that control-channel writes reach Csound only while
 * it runs, and how the message log is cut and kept from growing. Each test builds a fresh engine,
 * compiles text from the testcsd helpers and drives process() with JUCE buffers. Raw Csound state
 * is read through CsoundEngineTestAccess.
 */
#include "CsoundEngine.h"
#include "CsoundInstances.h"
#include "engine/CsoundEngineTestAccess.h"
#include "engine/TestCsds.h"

#include <csound/csound.h>
#include <gtest/gtest.h>

namespace
{
    /** Runs one block of the given length through a fresh engine's output, after feeding
        enough blocks for the rings to settle. */
    float firstOutputSample (CsoundEngine& engine, int blocks = 2, int frames = 64)
    {
        // The one buffer is reused for every block, so the value returned comes from the last
        // block processed.
        juce::AudioBuffer<float> block (2, frames);

        for (int i = 0; i < blocks; ++i)
        {
            // Clearing before each call makes the engine's input silence, so the output comes only
            // from the orchestra.
            block.clear();
            engine.process (block);
        }

        // With the defaults of two 64-frame blocks, this reads frame 127 of the run on channel 0.
        return block.getSample (0, frames - 1);
    }

    // rate goes to the constructor, storedRate is what getSampleRate() must report, and csoundRate
    // is the sr that the orchestra sees.
    struct RateCase
    {
        double rate;
        double storedRate;
        double csoundRate;
    };

    // Google Test uses this to print a parameter in failure messages.
    void PrintTo (const RateCase& c, std::ostream* os)
    {
        *os << c.rate << " Hz";
    }

    class RateOption : public testing::TestWithParam<RateCase>
    {};

    TEST_P (RateOption, IsTheTruncatedHostRateAndOverridesTheOrchestra)
    {
        const auto [rate, storedRate, csoundRate] = GetParam();

        CsoundEngine engine (rate);
        // The orchestra asks for sr = 22050 and outputs sr divided by a million, so the output
        // shows which rate Csound really ran at.
        const auto code = testcsd::make ("sr = 22050\n" + testcsd::header (32, 2),
                                         "outs a(sr / 1000000), a(sr / 1000000)");

        ASSERT_TRUE (engine.compileAndStart (code)) << engine.getMessageLog();
        EXPECT_EQ (engine.getSampleRate(), storedRate);
        // For 44100.9 Hz, the engine stores 44100.9 but Csound runs at 44100, so the sample is
        // 0.0441.
        EXPECT_FLOAT_EQ (firstOutputSample (engine), static_cast<float> (csoundRate / 1000000));
    }

    // Zero and negative rates both fall back to 44100. Test names use the index because rates
    // contain dots and minus signs, which are not allowed in Google Test names.
    INSTANTIATE_TEST_SUITE_P (Engine, RateOption,
                              testing::Values (RateCase { 48000.0, 48000.0, 48000.0 },
                                               RateCase { 44100.9, 44100.9, 44100.0 },
                                               RateCase { 96000.0, 96000.0, 96000.0 },
                                               RateCase { 0.0, 44100.0, 44100.0 },
                                               RateCase { -1.0, 44100.0, 44100.0 }),
                              [] (const testing::TestParamInfo<RateCase>& p) { return "case" + std::to_string (p.index); });

    TEST (CsoundEngineCompile, ReportsCsoundsPeriodAndChannels)
    {
        struct Case
        {
            int ksmps, nchnls;
        };

        // The cases include a single-frame period, a period of 100 that is not a power of two, and
        // four channels.
        for (const auto [ksmps, nchnls] : { Case { 64, 2 }, Case { 32, 1 }, Case { 100, 4 }, Case { 1, 2 }, Case { 16, 1 } })
        {
            CsoundEngine engine (48000.0);
            // The output opcode matches the channel count: out for one channel, outs for two, outq
            // for four.
            const auto out = nchnls == 1 ? juce::String ("out a1") : nchnls == 2 ? "outs a1, a1"
                                                                                 : "outq a1, a1, a1, a1";

            ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (ksmps, nchnls), "a1 = 0\n" + out)))
                << engine.getMessageLog();
            EXPECT_TRUE (engine.isRunning());
            EXPECT_EQ (engine.getKsmps(), ksmps);
            EXPECT_EQ (engine.getNumChannels(), nchnls);
        }
    }

    TEST (CsoundEngineCompile, FailureLeavesTheEngineStoppedWithCsoundsErrors)
    {
        CsoundEngine engine (48000.0);

        // The unknown opcode makes the compile fail, and Csound's error naming it must reach the
        // log.
        EXPECT_FALSE (engine.compileAndStart (testcsd::make (testcsd::header (32, 2), "a1 nosuchopcode 1\nouts a1, a1")));
        EXPECT_FALSE (engine.isRunning());
        EXPECT_NE (engine.getMessageLog().find ("nosuchopcode"), std::string::npos) << engine.getMessageLog();

        juce::AudioBuffer<float> block (2, 64);
        // A nonzero input sample that must come back as zero shows that a stopped engine clears
        // the block instead of passing it through.
        block.setSample (0, 0, 0.5f);
        engine.setControlChannel ("level", 1.0); // does nothing, and must not crash
        engine.process (block);
        EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
    }

    TEST (CsoundEngineCompile, AnEngineThatNeverCompiledIsDestroyedCleanly)
    {
        // The live-instance count is shared across the process, so it is compared against a
        // baseline rather than zero.
        const auto aliveBefore = CsoundInstances::getNumAlive();

        {
            CsoundEngine engine (48000.0);
            EXPECT_EQ (CsoundInstances::getNumAlive(), aliveBefore + 1);
            EXPECT_FALSE (engine.isRunning());
            EXPECT_TRUE (engine.getMessageLog().empty());
        }

        EXPECT_EQ (CsoundInstances::getNumAlive(), aliveBefore) << "its Csound instance was never destroyed";
    }

    /** Makes a fresh, empty folder the process's working directory while it lives. */
    class ScopedEmptyWorkingDirectory
    {
    public:
        ScopedEmptyWorkingDirectory()
        {
            // The folder must exist before it can become the working directory.
            folder.createDirectory();
            folder.setAsCurrentWorkingDirectory();
        }

        ~ScopedEmptyWorkingDirectory()
        {
            // The old directory is restored first so that the process is not sitting inside the
            // folder while it is deleted.
            previous.setAsCurrentWorkingDirectory();
            folder.deleteRecursively();
        }

        juce::Array<juce::File> findEverything() const
        {
            // Recursive, and symlinks are not followed, so only what was written inside the folder
            // is found.
            return folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
        }

    private:
        // Member initialisers run before the constructor body, so this captures the directory in
        // use before the switch.
        const juce::File previous = juce::File::getCurrentWorkingDirectory();
        // A UUID in the name gives each instance its own folder.
        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("engine-working-directory-" + juce::Uuid().toString());
    };

    TEST (CsoundEngineCompile, WritesNoSoundFileAndTakesCsoundsNullAudioDriver)
    {
        // Left to its defaults, Csound writes the performance to a sound file in the working
        // directory and picks the system's audio driver.
        const ScopedEmptyWorkingDirectory workingDirectory;

        {
            CsoundEngine engine (48000.0);
            ASSERT_TRUE (engine.compileAndStart (testcsd::passThrough (32))) << engine.getMessageLog();

            // The raw instance is queried for the rtaudio option that the engine set.
            const auto* driver = csoundQueryConfigurationVariable (CsoundEngineTestAccess::instance (engine), "rtaudio");
            ASSERT_NE (driver, nullptr);
            EXPECT_STREQ (reinterpret_cast<const char*> (driver->s.p), "null");

            juce::AudioBuffer<float> block (2, 512);

            // Twenty blocks of 512 frames give Csound 10240 frames in which it could have written
            // output.
            for (int i = 0; i < 20; ++i)
            {
                block.clear();
                engine.process (block);
            }
        }

        // The check runs after the engine's scope has closed. On failure it names the first path
        // found.
        EXPECT_TRUE (workingDirectory.findEverything().isEmpty())
            << workingDirectory.findEverything().getFirst().getFullPathName();
    }

    TEST (CsoundEngineControlChannel, AWriteDoesNothingUnlessTheEngineRuns)
    {
        // Csound makes a channel on its first write, even before a compile, and keeps it.
        struct Case
        {
            const char* when;
            juce::String code; // empty: no compile
            bool compiles;
        };

        // The third score lasts 64 frames, two periods of 32, so the 512-frame block processed
        // below runs past its end and stops the engine.
        const Case cases[] = {
            { "before the compile", {}, false },
            { "after a failed compile", testcsd::make (testcsd::header (32, 2), "klevel chnget \"level\"\nnosuchopcode"), false },
            { "after the end of the performance", testcsd::make (testcsd::header (32, 2), "klevel chnget \"level\"\nouts a(klevel), a(klevel)", "i 1 0 [64 / 48000]"), true },
        };

        for (const auto& c : cases)
        {
            CsoundEngine engine (48000.0);

            if (c.code.isNotEmpty())
            {
                // Only the second and third cases compile. compiles records which outcome each
                // case expects.
                EXPECT_EQ (engine.compileAndStart (c.code), c.compiles) << c.when << "\n"
                                                                        << engine.getMessageLog();
            }

            juce::AudioBuffer<float> block (2, 512);
            block.clear();
            engine.process (block);
            // Every case must reach the stopped state before the write is made.
            ASSERT_FALSE (engine.isRunning()) << c.when;

            engine.setControlChannel ("level", 1.0);

            int error = 0;
            // Reading straight from Csound shows whether the write reached it. A value of 0 means
            // it did not.
            const auto value = csoundGetControlChannel (CsoundEngineTestAccess::instance (engine), "level", &error);
            EXPECT_EQ (value, 0.0) << c.when;
        }
    }

    TEST (CsoundEngineControlChannel, AWriteReachesCsound)
    {
        CsoundEngine engine (48000.0);
        ASSERT_TRUE (engine.compileAndStart (testcsd::channelToAudio())) << engine.getMessageLog();

        // The channel has not been written yet, so the orchestra outputs zero.
        EXPECT_EQ (firstOutputSample (engine), 0.0f);

        engine.setControlChannel ("level", 0.25);
        // 0.25 and -0.75 are exact in float, so exact equality is used.
        EXPECT_EQ (firstOutputSample (engine), 0.25f);

        engine.setControlChannel ("level", -0.75);
        EXPECT_EQ (firstOutputSample (engine), -0.75f);
    }

    TEST (CsoundEngineMessages, EachMessageIsCutAt1023Bytes)
    {
        // 1500 bytes plus the delimiters is longer than the cut.
        const std::string longText (1500, 'x');
        CsoundEngine engine (48000.0);

        ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (32, 2),
                                                            "prints \"<" + juce::String (longText) + ">\\n\"\n"
                                                                                                     "prints \"next\\n\"\nouts a(0), a(0)")));
        firstOutputSample (engine, 1); // the instrument prints when it starts, in the first period

        // The cut message's first 1023 bytes, then straight on the next message.
        const auto& log = engine.getMessageLog();
        const auto start = log.find ('<');
        ASSERT_NE (start, std::string::npos) << log;
        // The 1023 bytes are '<' followed by 1022 x's. The rest, including '>' and the newline, is
        // dropped.
        EXPECT_EQ (log.substr (start), "<" + std::string (1022, 'x') + "next\n");
    }

    TEST (CsoundEngineMessages, MessagesWhilePerformingNeverGrowTheLog)
    {
        CsoundEngine engine (48000.0);
        ASSERT_TRUE (engine.compileAndStart (testcsd::make (testcsd::header (32, 2),
                                                            "printks \"period %d\\n\", 0, timeinstk()\nouts a(0), a(0)")));

        // The capacity is taken after compiling, so any growth during performance would change it.
        const auto capacity = engine.getMessageLog().capacity();
        juce::AudioBuffer<float> block (2, 512);
        block.clear();

        // 200 blocks of 512 frames run 3200 periods of 32 frames, each able to print.
        for (int i = 0; i < 200; ++i)
            engine.process (block);

        // An unchanged capacity means process() never made the log reallocate.
        EXPECT_EQ (engine.getMessageLog().capacity(), capacity);
        EXPECT_NE (engine.getMessageLog().find ("period 3\n"), std::string::npos) << "messages fill the room that is left";
    }
}

namespace
{
    TEST (CsoundEngineCompile, TextsEndingInACarriageReturnCompile)
    {
        // Csound itself hangs on such a text; the engine must not pass that on to its caller.
        for (const auto& code : { testcsd::passThrough (32).replace ("\n", "\r"), testcsd::passThrough (32) + "\r",
                                  juce::String ("\r"), juce::String ("abc\r\r") })
        {
            CsoundEngine engine (48000.0);
            // Only the texts that begin with the CSD tag should compile. The lone "\r" and
            // "abc\r\r" must fail and return rather than hang.
            EXPECT_EQ (engine.compileAndStart (code), code.startsWith ("<CsoundSynthesizer>")) << code.length();
        }
    }
}
