#include "CsoundEngine.h"
#include "engine/TestCsds.h"

#include <csound/csound.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int frames = 48000;

    /** Noise from a fixed seed: different on each channel, exact in float and double. */
    juce::AudioBuffer<float> noiseInput()
    {
        juce::AudioBuffer<float> input (2, frames);
        juce::Random random (99);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < frames; ++i)
                input.setSample (channel, i, random.nextFloat() - 0.5f);

        return input;
    }

    void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        juce::AudioBuffer<float> audio (2, frames);
        audio.clear();
        EXPECT_NE (reader, nullptr) << file.getFullPathName();

        if (reader != nullptr)
            reader->read (&audio, 0, frames, 0, true, true);

        return audio;
    }

    /** Csound's own rendering of the code, through its own sound-file drivers: it reads the
        input from a 32-bit float WAV file and writes its output to another, scaling by the
        code's 0dbfs both ways, as its real-time drivers do. */
    juce::AudioBuffer<float> renderWithCsoundsFiles (const juce::String& code, const juce::AudioBuffer<float>& input)
    {
        const juce::TemporaryFile inputFile (".wav"), outputFile (".wav");
        writeFloatWav (inputFile.getFile(), input);

        auto* csound = csoundCreate (nullptr);
        EXPECT_NE (csound, nullptr);

        if (csound != nullptr)
        {
            csoundSetMessageCallback (csound, [] (CSOUND*, int, const char*, va_list) {});

            for (const auto& option : { juce::String ("-m0"), juce::String ("-d"), juce::String ("-+rtaudio=null"),
                                        juce::String ("-r48000"), juce::String ("-W"), juce::String ("-f"),
                                        "-i" + inputFile.getFile().getFullPathName(),
                                        "-o" + outputFile.getFile().getFullPathName() })
                EXPECT_EQ (csoundSetOption (csound, option.toRawUTF8()), 0) << option;

            EXPECT_EQ (csoundCompileCsdText (csound, code.toRawUTF8()), 0);
            EXPECT_EQ (csoundStart (csound), 0);

            for (int done = 0; done < frames; done += static_cast<int> (csoundGetKsmps (csound)))
                EXPECT_EQ (csoundPerformKsmps (csound), 0);

            csoundCleanup (csound); // closes the output file
            csoundDestroy (csound);
        }

        return readWav (outputFile.getFile());
    }

    juce::AudioBuffer<float> renderWithEngine (const juce::String& code, const juce::AudioBuffer<float>& input)
    {
        CsoundEngine engine (sampleRate);
        EXPECT_TRUE (engine.compileAndStart (code)) << engine.getMessageLog();

        juce::AudioBuffer<float> output (2, frames);
        juce::AudioBuffer<float> block (2, 512);

        for (int start = 0; start < frames; start += 512)
        {
            const auto length = std::min (512, frames - start);
            block.setSize (2, length, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, input, channel, start, length);

            engine.process (block);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }

    /** Half the input plus a tone at a quarter of full scale: what the host hears is the same
        for every 0dbfs, once the samples are scaled both ways. */
    juce::String levelCode (const juce::String& zeroDbfsLine, const juce::String& options)
    {
        return testcsd::make (testcsd::header (32, 2), "a1, a2 ins\naosc oscili 0.25 * 0dbfs, 441\nouts 0.5 * a1 + aosc, 0.5 * a2 - aosc")
            .replace ("0dbfs = 1\n", zeroDbfsLine + "\n")
            .replace ("<CsOptions>\n", "<CsOptions>\n" + options + "\n");
    }

    struct LevelCase
    {
        const char* name;
        const char* zeroDbfsLine;
        const char* options;
    };

    void PrintTo (const LevelCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class SamplesCrossScaledByZeroDbfs : public testing::TestWithParam<LevelCase>
    {};

    TEST_P (SamplesCrossScaledByZeroDbfs, AsCsoundsOwnSoundFilesDo)
    {
        const auto code = levelCode (GetParam().zeroDbfsLine, GetParam().options);
        const auto input = noiseInput();
        const auto expected = renderWithCsoundsFiles (code, input);
        const auto played = renderWithEngine (code, input);

        int mismatches = 0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < frames; ++i)
                if (played.getSample (channel, i) != expected.getSample (channel, i) && mismatches++ < 5)
                    ADD_FAILURE() << "channel " << channel << ", frame " << i << ": played " << played.getSample (channel, i)
                                  << ", Csound wrote " << expected.getSample (channel, i);

        EXPECT_EQ (mismatches, 0);
        EXPECT_NEAR (played.getMagnitude (0, frames), 0.5f, 0.25f) << "half the input plus the tone";
    }

    INSTANTIATE_TEST_SUITE_P (Engine, SamplesCrossScaledByZeroDbfs,
                              testing::Values (LevelCase { "CsoundsDefault32768", "", "" },
                                               LevelCase { "One", "0dbfs = 1", "" },
                                               LevelCase { "Two", "0dbfs = 2", "" },
                                               LevelCase { "ThreeWhereOneThirdIsInexact", "0dbfs = 3", "" },
                                               LevelCase { "FromTheCodesOptions", "", "--0dbfs=4" }),
                              [] (const testing::TestParamInfo<LevelCase>& p) { return std::string (p.param.name); });

    TEST (CsoundEngineSamples, AtZeroDbfsOneTheyCrossUnchanged)
    {
        // Code written for a full scale of 1 (every example of the page) hears the host's samples
        // and plays Csound's exactly: widened to double on the way in, rounded to float on the way
        // out, nothing else. Among them values that a scaling would spoil: the smallest normal
        // float, negative zero, values that round when narrowed. (Csound flushes subnormal
        // samples to zero itself.)
        const auto code = testcsd::make (testcsd::header (32, 2), "a1, a2 ins\nouts a1, a2 * 3");
        const float values[] = { 1.0f, -0.0f, std::numeric_limits<float>::min(), 0.1f, -0.7f, 1.0e-30f, 1234.5f };

        CsoundEngine engine (sampleRate);
        ASSERT_TRUE (engine.compileAndStart (code)) << engine.getMessageLog();

        juce::AudioBuffer<float> block (2, 32);
        block.clear();

        for (int i = 0; i < static_cast<int> (std::size (values)); ++i)
        {
            block.setSample (0, i, values[i]);
            block.setSample (1, i, values[i]);
        }

        engine.process (block);

        for (int i = 0; i < static_cast<int> (std::size (values)); ++i)
        {
            EXPECT_EQ (juce::readUnaligned<uint32_t> (block.getReadPointer (0, i)), juce::readUnaligned<uint32_t> (&values[i]))
                << values[i];
            EXPECT_EQ (block.getSample (1, i), static_cast<float> (static_cast<double> (values[i]) * 3.0)) << values[i];
        }
    }

    TEST (CsoundEngineSamples, NonFiniteSamplesReachTheHostAsZero)
    {
        // Period after period the code writes NaN, +inf, -inf, a value beyond a float's range
        // and then 0.5 (negated on the right).
        const auto code = testcsd::make (testcsd::header (4, 2),
                                         "izero = p4 - p4\n"
                                         "kstep init 0\n"
                                         "asig = (kstep == 0 ? sqrt (-1 - izero) : (kstep == 1 ? 1 / izero : "
                                         "(kstep == 2 ? -1 / izero : (kstep == 3 ? 1e300 : 0.5))))\n"
                                         "kstep = (kstep + 1) % 5\n"
                                         "outs asig, -asig",
                                         "i 1 0 z 0");

        CsoundEngine engine (sampleRate);
        ASSERT_TRUE (engine.compileAndStart (code)) << engine.getMessageLog();

        juce::AudioBuffer<float> block (2, 40);

        for (int round = 0; round < 3; ++round)
        {
            block.clear();
            engine.process (block);

            for (int i = 0; i < 40; ++i)
            {
                const auto expected = (i / 4) % 5 == 4 ? 0.5f : 0.0f;
                ASSERT_EQ (block.getSample (0, i), expected) << "frame " << i;
                ASSERT_EQ (block.getSample (1, i), -expected) << "frame " << i;
            }
        }
    }
}
