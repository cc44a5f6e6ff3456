/*
 * Checks what the processor reports to a host: which bus layouts it accepts, its fixed name, tail,
 * MIDI and program answers, and that releasing resources and then preparing again leaves a
 * compiled engine playing. One processor answers every layout case, and each other test builds its
 * own.
 */
#include "ProcessorFixture.h"

using namespace processortest;

namespace
{
    using Set = juce::AudioChannelSet;

    TEST (Presentation, OnlyMonoOrStereoIntoStereoIsAccepted)
    {
        struct Case
        {
            const char* name;
            juce::Array<Set> inputs, outputs;
            bool accepted;
        };

        // A stereo first input followed by a quadraphonic bus is accepted. A discrete two-channel
        // input is refused even though it has as many channels as stereo.
        const Case cases[] = {
            { "mono to stereo", { Set::mono() }, { Set::stereo() }, true },
            { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
            { "disabled input", { Set::disabled() }, { Set::stereo() }, false },
            { "no input bus", {}, { Set::stereo() }, false },
            { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
            { "mono to mono", { Set::mono() }, { Set::mono() }, false },
            { "stereo to disabled", { Set::stereo() }, { Set::disabled() }, false },
            { "no output bus", { Set::stereo() }, {}, false },
            { "two discrete channels", { Set::discreteChannels (2) }, { Set::stereo() }, false },
            { "second input bus", { Set::stereo(), Set::quadraphonic() }, { Set::stereo() }, true },
        };

        BrindlewaverAudioProcessor processor;

        for (const auto& c : cases)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses = c.inputs;
            layout.outputBuses = c.outputs;
            EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
        }
    }

    TEST (Presentation, TheAnswersToTheHostAreFixed)
    {
        BrindlewaverAudioProcessor processor;

        EXPECT_EQ (processor.getName(), "Brindlewaver");
        EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
        EXPECT_FALSE (processor.acceptsMidi());
        EXPECT_FALSE (processor.producesMidi());
        EXPECT_FALSE (processor.isMidiEffect());
        EXPECT_EQ (processor.getNumPrograms(), 0);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        // Asking for program 7 is expected to give the same empty name, although the processor
        // reports no programs at all.
        EXPECT_EQ (processor.getProgramName (0), "");
        EXPECT_EQ (processor.getProgramName (7), "");

        // Both calls are expected to change nothing: the current program stays 0 and program 0
        // keeps its empty name.
        processor.setCurrentProgram (3);
        processor.changeProgramName (0, "renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (0), "");
        EXPECT_EQ (processor.getBypassParameter(), nullptr);
        EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    }

    TEST (Presentation, ReleasingResourcesKeepsTheEngine)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (levelCsd());
        processor.updateControlValue ("level", 0.5);

        // The engine compiled before this release must survive it. The level of 0.5 recorded
        // earlier must still reach it after the second prepare.
        processor.releaseResources();
        prepare (processor);

        EXPECT_TRUE (processor.isEngineRunning());
        // levelCsd plays level + 0.5 × offset. Offset was never set, so both channels carry 0.5 +
        // 0.5 × 0 = 0.5.
        EXPECT_EQ (render (processor), std::make_pair (0.5f, 0.5f));
    }
}
