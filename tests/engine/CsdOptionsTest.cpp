/*
 * Tests how a CSD's <CsOptions> section is handled: options that would open audio or MIDI devices,
 * read or write sound files, or change the sample rate must change nothing, while options that
 * shape the orchestra, such as macros and ksmps, keep working. Most tests render fixed input ramps
 * through a fresh CsoundEngine and compare the output sample for sample; the last one checks
 * CsdOptions::separate directly, which blanks the section and returns only the allowed options.
 */
#include "CsdOptions.h"
#include "CsoundEngine.h"
#include "engine/TestCsds.h"

#include <gtest/gtest.h>

namespace
{
    /** A CSD whose left output is its left input plus sr / 1000000, whose right output is its
        right input, with the given <CsOptions> content. */
    juce::String rateAndInputCsd (const juce::String& options, int ksmps = 32)
    {
        // The options go into the empty section that testcsd::make writes. At 48 kHz, sr / 1000000
        // adds 0.048 to every left sample, and a rate of 22050 would add 0.02205 instead, so any
        // rate change shows in the output.
        return testcsd::make (testcsd::header (ksmps, 2), "a1, a2 ins\nouts a1 + a(sr / 1000000), a2")
            .replace ("<CsOptions>\n</CsOptions>", "<CsOptions>\n" + options + "\n</CsOptions>");
    }

    /** Runs ramps through a new engine for the code; every output sample, both channels. */
    std::vector<float> render (const juce::String& code, std::string& log)
    {
        // Four blocks of 256 frames: the left input rises by 1/4096 per frame from 0 to 1023/4096
        // across all blocks, and the right input stays at -0.25.
        constexpr int frames = 256;
        CsoundEngine engine (48000.0);

        if (! engine.compileAndStart (code))
        {
            // On a failed compile the caller gets an empty output and the engine's log to report.
            log = engine.getMessageLog();
            return {};
        }

        std::vector<float> output;
        juce::AudioBuffer<float> block (2, frames);

        for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
        {
            for (int i = 0; i < frames; ++i)
            {
                block.setSample (0, i, static_cast<float> (blockIndex * frames + i) / 4096.0f);
                block.setSample (1, i, -0.25f);
            }

            engine.process (block);

            // Both channels of each block are appended, left first.
            for (int channel = 0; channel < 2; ++channel)
                output.insert (output.end(), block.getReadPointer (channel), block.getReadPointer (channel) + frames);
        }

        log = engine.getMessageLog();
        return output;
    }

    bool holdsASoundDevice()
    {
        // Walks this process's open descriptors; any that links under /dev/snd means a sound
        // device is held open.
        for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
            if (entry.getLinkedTarget().getFullPathName().startsWith ("/dev/snd"))
                return true;

        return false;
    }

    /** Runs each case in a new, empty working folder, where a sound file would land. */
    class CsdOptionsInFolder : public testing::TestWithParam<const char*>
    {
    protected:
        void SetUp() override
        {
            previous = juce::File::getCurrentWorkingDirectory();
            // Only the fresh name comes from createTempFile; the folder is made there and becomes
            // where relative names such as out.wav resolve.
            folder = juce::File::createTempFile ("csoptions");
            ASSERT_TRUE (folder.createDirectory());
            folder.setAsCurrentWorkingDirectory();
        }

        void TearDown() override
        {
            // The old working folder is restored before the temporary one is deleted.
            previous.setAsCurrentWorkingDirectory();
            folder.deleteRecursively();
        }

        juce::File previous, folder;
    };

    TEST_P (CsdOptionsInFolder, AnOptionThatWouldUndoTheFixedOnesChangesNothing)
    {
        std::string expectedLog, log;
        const auto expected = render (rateAndInputCsd (""), expectedLog);
        ASSERT_FALSE (expected.empty()) << expectedLog;

        // Every option set renders the same code as the empty set, so identical output means the
        // rate and the input and output stayed fixed.
        const auto output = render (rateAndInputCsd (GetParam()), log);

        EXPECT_EQ (output, expected) << log;
        EXPECT_FALSE (holdsASoundDevice());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "no file appears";
    }

    // The cases cover device options, MIDI, output and input files, three ways of writing the
    // rate, and a commented section spread over several lines.
    INSTANTIATE_TEST_SUITE_P (Engine, CsdOptionsInFolder,
                              testing::Values ("-iadc", "-odac", "-iadc -odac", "-+rtaudio=alsa -odac",
                                               "-+rtaudio=jack -iadc -odac", "-+rtmidi=alsa -Ma", "-M0 -Q0",
                                               "-o out.wav", "-W -o out.wav", "--output=out.aif -A", "-i in.wav",
                                               "-r 22050", "-r22050", "--sample-rate=22050",
                                               "; live use\n-d -iadc ; from the card\n-odac"),
                              [] (const testing::TestParamInfo<const char*>& p) { return "case" + std::to_string (p.index); });

    TEST (CsdOptions, OptionsThatShapeTheOrchestraKeepWorking)
    {
        struct Case
        {
            const char* options;
            int expectedKsmps;
            float expectedOutput;
        };

        for (const auto& [options, expectedKsmps, expectedOutput] :
             { Case { "--omacro:LEVEL=0.25", 32, 0.25f }, Case { "--ksmps=64", 64, 0.5f },
               Case { "--sample-accurate -+max_str_len=1000 --omacro:LEVEL=0.75", 32, 0.75f } })
        {
            // Macro cases read $LEVEL, so their output proves the macro reached the orchestra; the
            // ksmps case outputs a constant 0.5.
            const auto instrument = juce::String (options).contains ("LEVEL") ? "outs a($LEVEL), a($LEVEL)" : "outs a(0.5), a(0.5)";
            const auto code = testcsd::make (testcsd::header (32, 2), instrument)
                                  .replace ("<CsOptions>\n", "<CsOptions>\n" + juce::String (options) + "\n");

            CsoundEngine engine (48000.0);
            ASSERT_TRUE (engine.compileAndStart (code)) << options << engine.getMessageLog();
            EXPECT_EQ (engine.getKsmps(), expectedKsmps) << options;

            juce::AudioBuffer<float> block (2, 512);
            block.clear();
            engine.process (block);
            // Exact comparison works because the instrument writes a constant, read here from the
            // last of 512 frames.
            EXPECT_EQ (block.getSample (0, 511), expectedOutput) << options;
        }
    }

    TEST (CsdOptions, TheSectionIsBlankedLineForLineAndOnlyOrchestraOptionsPass)
    {
        struct Case
        {
            std::string text;
            std::string expectedText;
            std::vector<std::string> expectedOptions;
        };

        // The content is replaced by one line break for each line it held, in the same style, so
        // every later line keeps its number: "\r\n" stays "\r\n", and text after ";" or on a "#"
        // line is dropped. Quotes around a value are removed, an unclosed section is blanked to
        // the end, and options with an empty value, no value or a longer name are refused.
        const std::vector<Case> cases {
            { "<CsOptions>\n-odac --omacro:A=1\n</CsOptions>\nrest", "<CsOptions>\n\n</CsOptions>\nrest", { "--omacro:A=1" } },
            { "a\r\n<CsOptions>-iadc\r\n-d</CsOptions>b", "a\r\n<CsOptions>\r\n</CsOptions>b", {} },
            { "<CsOptions>--ksmps=64 ; -odac\n# --ksmps=99\n--smacro:X=\"a b\"</CsOptions>",
              "<CsOptions>\n\n</CsOptions>",
              { "--ksmps=64", "--smacro:X=a b" } },
            { "<CsOptions>-o x.wav</CsOptions><CsOptions>--sample-accurate</CsOptions>",
              "<CsOptions></CsOptions><CsOptions></CsOptions>",
              { "--sample-accurate" } },
            { "<CsOptions>\n--omacro:A=1 -odac", "<CsOptions>\n", { "--omacro:A=1" } },
            { "no options here\n", "no options here\n", {} },
            { "<CsOptions>--omacro: --ksmps --sample-accurate-not</CsOptions>", "<CsOptions></CsOptions>", {} },
        };

        for (const auto& [text, expectedText, expectedOptions] : cases)
        {
            const auto separated = CsdOptions::separate (text);
            EXPECT_EQ (separated.text, expectedText) << text;
            EXPECT_EQ (separated.allowedOptions, expectedOptions) << text;
        }
    }
}
