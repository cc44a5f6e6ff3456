/*
 * Tests initialising, un-initialising, resetting and the maximum frame count. Initialise checks
 * the input and output channel counts before preparing the processor at the output rate. An engine
 * already running at that rate is kept rather than rebuilt.
 */
#include "AudioUnitFixture.h"

using namespace autest;

namespace
{
    TEST (AudioUnitLifecycle, InitialisingOutsideTheOfferedConfigurationsFailsWithoutPreparing)
    {
        struct Case
        {
            int inputs;
            int outputs;
        };

        // Each pair lies outside the configurations the unit offers, one or two inputs with two
        // outputs.
        for (const auto& c : { Case { 2, 1 }, Case { 1, 1 }, Case { 0, 2 } })
        {
            SCOPED_TRACE (juce::String (c.inputs) + " in, " + juce::String (c.outputs) + " out");
            const auto unit = open();
            // The engine is built at the rate the processor runs at now, 44.1 kHz, and the output
            // is then set to 48 kHz, so any preparation would rebuild it.
            startGainEngine (*unit, 1.0);
            ASSERT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (48000.0, 2)), au::noError);

            // placeFormat puts these counts on the elements directly because setStreamFormat would
            // refuse them.
            AudioUnitComponentTestAccess::placeFormat (*unit, au::Scope::input, StreamFormat::floatNonInterleaved (48000.0, c.inputs));
            AudioUnitComponentTestAccess::placeFormat (*unit, au::Scope::output, StreamFormat::floatNonInterleaved (48000.0, c.outputs));

            EXPECT_EQ (unit->initialise(), au::formatNotSupported);
            EXPECT_FALSE (unit->isInitialised());
            EXPECT_FALSE (engineWasBuiltAgain (*unit)) << "prepareToPlay at 48 kHz would have rebuilt the 44.1 kHz engine";
            // After a failed initialise, render is still refused as uninitialised.
            EXPECT_EQ (render (*unit, { ramp (64) }, c.outputs).result, au::uninitialised);
        }
    }

    TEST (AudioUnitLifecycle, InitialisingPreparesTheProcessorAtTheOutputRateAndTheMaximumFrames)
    {
        for (const int inputs : { 1, 2 })
        {
            const auto unit = open();
            startGainEngine (*unit, 1.0);
            ASSERT_EQ (unit->setStreamFormat (au::Scope::input, 0, StreamFormat::floatNonInterleaved (48000.0, inputs)), au::noError);
            ASSERT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (48000.0, 2)), au::noError);
            ASSERT_EQ (unit->setMaximumFramesPerRender (512), au::noError);

            EXPECT_EQ (unit->initialise(), au::noError);

            auto& processor = unit->getProcessor();
            EXPECT_TRUE (unit->isInitialised());
            EXPECT_EQ (processor.getSampleRate(), 48000.0);
            // The block size comes from the maximum frames set above.
            EXPECT_EQ (processor.getBlockSize(), 512);
            EXPECT_EQ (processor.getTotalNumInputChannels(), inputs);
            EXPECT_TRUE (engineWasBuiltAgain (*unit)) << "prepareToPlay rebuilds an engine that runs at another rate";
            EXPECT_TRUE (processorOf (*unit).isEngineRunning());
        }
    }

    TEST (AudioUnitLifecycle, InitialisingAgainAtTheSameRateKeepsTheRunningEngine)
    {
        const auto unit = open();
        startGainEngine (*unit, 0.5);

        // Initialising with a new unit's formats prepares at the rate the engine was built at, so
        // the engine is kept.
        ASSERT_EQ (unit->initialise(), au::noError);
        unit->uninitialise();
        EXPECT_FALSE (unit->isInitialised());
        // Un-initialising refuses renders again but leaves the engine running, so the second
        // initialise has nothing to rebuild.
        EXPECT_EQ (render (*unit, { ramp() }).result, au::uninitialised);
        EXPECT_TRUE (processorOf (*unit).isEngineRunning()) << "un-initialising releases nothing";

        ASSERT_EQ (unit->initialise(), au::noError);
        EXPECT_FALSE (engineWasBuiltAgain (*unit));

        const auto rendered = render (*unit, { ramp() });
        ASSERT_EQ (rendered.result, au::noError);
        expectSamplesNear (rendered.outputs[0], scaled (ramp(), 0.5f), "left");
        expectSamplesNear (rendered.outputs[1], scaled (ramp(), 0.5f), "right");
    }

    TEST (AudioUnitLifecycle, ResetPreparesAnUnpreparedProcessorOnce)
    {
        const auto unit = open();
        startGainEngine (*unit, 1.0);
        ASSERT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (48000.0, 2)), au::noError);

        // A reset on a processor not yet prepared prepares it at the output rate, 48 kHz,
        // rebuilding the 44.1 kHz engine.
        EXPECT_EQ (unit->reset(), au::noError);
        EXPECT_TRUE (engineWasBuiltAgain (*unit));
        EXPECT_EQ (unit->getProcessor().getSampleRate(), 48000.0);

        // Prepared now: another reset leaves the processor at the rate it was prepared with.
        ASSERT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (44100.0, 2)), au::noError);
        // Once prepared, a reset does not prepare again, so the change to 44.1 kHz output has no
        // effect on the processor.
        EXPECT_EQ (unit->reset(), au::noError);
        EXPECT_FALSE (engineWasBuiltAgain (*unit));
        EXPECT_EQ (unit->getProcessor().getSampleRate(), 48000.0);
        EXPECT_FALSE (unit->isInitialised()) << "a reset does not initialise";
    }

    TEST (AudioUnitLifecycle, TheMaximumFramesCannotChangeWhileInitialised)
    {
        const auto unit = open();
        ASSERT_EQ (unit->initialise(), au::noError);

        // Restating the value in force, 1024, is accepted while initialised; only a change is
        // refused.
        EXPECT_EQ (unit->setMaximumFramesPerRender (1024), au::noError);
        EXPECT_EQ (unit->setMaximumFramesPerRender (2048), au::propertyNotWritable);
        EXPECT_EQ (unit->getMaximumFramesPerRender(), 1024);
    }
}
