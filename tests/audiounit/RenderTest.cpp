/*
 * Checks render against host buffers: mono and stereo input with and without gain code, bypass,
 * the requests render refuses and their result codes, waiting on the processor's callback lock,
 * and silence while the processor is suspended.
 */
#include "AudioUnitFixture.h"

using namespace autest;

namespace
{
    TEST (AudioUnitRender, AMonoInputPlaysOnBothOutputs)
    {
        struct Case
        {
            bool withEngine;
            float expectedGain;
        };

        // Without the engine both outputs carry the mono input unchanged; with the engine started
        // at 0.5 both carry it halved.
        for (const auto& c : { Case { false, 1.0f }, Case { true, 0.5f } })
        {
            SCOPED_TRACE (c.withEngine ? "gain code running" : "no code");
            const auto unit = open();

            if (c.withEngine)
                startGainEngine (*unit, 0.5);

            ASSERT_EQ (unit->initialise(), au::noError);
            const auto rendered = render (*unit, { ramp() });

            ASSERT_EQ (rendered.result, au::noError);
            expectSamplesNear (rendered.outputs[0], scaled (ramp(), c.expectedGain), "left");
            expectSamplesNear (rendered.outputs[1], scaled (ramp(), c.expectedGain), "right");
        }
    }

    TEST (AudioUnitRender, AStereoInputGoesThroughTheCodeChannelByChannel)
    {
        const auto unit = open();
        // The input element must become stereo before initialise, since a format change on an
        // initialised unit is refused.
        ASSERT_EQ (unit->setStreamFormat (au::Scope::input, 0, StreamFormat::floatNonInterleaved (44100.0, 2)), au::noError);
        startGainEngine (*unit, 0.5);
        ASSERT_EQ (unit->initialise(), au::noError);

        const auto rendered = render (*unit, { ramp(), ramp (512, -0.5f) });

        ASSERT_EQ (rendered.result, au::noError);
        expectSamplesNear (rendered.outputs[0], scaled (ramp(), 0.5f), "left");
        expectSamplesNear (rendered.outputs[1], scaled (ramp (512, -0.5f), 0.5f), "right");
    }

    TEST (AudioUnitRender, ABypassedUnitGivesTheMonoInputOnTheLeftAndSilenceOnTheRight)
    {
        const auto unit = open();
        startGainEngine (*unit, 0.5);
        ASSERT_EQ (unit->initialise(), au::noError);
        auto& processor = processorOf (*unit);

        // A constant 0.8 block at gain 0.5 leaves the left meter at 0.4, a value the bypassed
        // render must then leave alone.
        ASSERT_EQ (render (*unit, { std::vector<float> (512, 0.8f) }).result, au::noError);
        ASSERT_NEAR (processor.getOutputLevelLeft(), 0.4f, 1.0e-6f);

        unit->setBypassed (true);
        const auto bypassed = render (*unit, { ramp() });

        ASSERT_EQ (bypassed.result, au::noError);
        // The mono input fills render channel 0 and passes through the bypass unchanged. Channel 1
        // was cleared before processing, so the right output is silent.
        EXPECT_EQ (bypassed.outputs[0], ramp());
        EXPECT_EQ (bypassed.outputs[1], std::vector<float> (512, 0.0f));
        EXPECT_NEAR (processor.getOutputLevelLeft(), 0.4f, 1.0e-6f) << "the audio callback did not run, so the meters stay";

        unit->setBypassed (false);
        const auto active = render (*unit, { ramp() });
        expectSamplesNear (active.outputs[1], scaled (ramp(), 0.5f), "right after the bypass");
    }

    TEST (AudioUnitRender, RendersTheUnitRefuses)
    {
        struct Case
        {
            const char* what;
            bool initialise;
            int frames;
            int inputs;
            int outputs;
            au::ResultCode expected;
        };

        // Render checks these in order, so the uninitialised case is refused before its frame
        // count is looked at. 1025 is one over the 1024 default maximum. The mono input needs
        // exactly one buffer and the stereo output exactly two.
        const Case cases[] = {
            { "before initialising", false, 512, 1, 2, au::uninitialised },
            { "more frames than the maximum", true, 1025, 1, 2, au::tooManyFramesToProcess },
            { "fewer input buffers than channels", true, 512, 0, 2, au::formatNotSupported },
            { "more input buffers than channels", true, 512, 2, 2, au::formatNotSupported },
            { "one output buffer for two channels", true, 512, 1, 1, au::formatNotSupported },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto unit = open();

            if (c.initialise)
            {
                ASSERT_EQ (unit->initialise(), au::noError);
            }

            const auto rendered = render (*unit, std::vector<std::vector<float>> (static_cast<size_t> (c.inputs), ramp (c.frames)), c.outputs);

            EXPECT_EQ (rendered.result, c.expected);
            EXPECT_EQ (rendered.outputs.front().front(), -9.0f) << "the host's buffers stay untouched";
        }
    }

    TEST (AudioUnitRender, RenderWaitsForTheProcessorsCallbackLock)
    {
        const auto unit = open();
        ASSERT_EQ (unit->initialise(), au::noError);

        std::future<Rendered> rendering;

        {
            // While this thread holds the callback lock, the render on the other thread must
            // block, so after 100 ms its future is still not ready.
            const juce::ScopedLock hold (unit->getProcessor().getCallbackLock());
            rendering = std::async (std::launch::async, [&] { return render (*unit, { ramp() }); });

            EXPECT_EQ (rendering.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
        }

        // Leaving the scope frees the lock, and get waits for the render to finish.
        const auto rendered = rendering.get();
        EXPECT_EQ (rendered.result, au::noError);
        EXPECT_EQ (rendered.outputs[1], ramp());
    }

    TEST (AudioUnitRender, ASuspendedProcessorRendersSilence)
    {
        const auto unit = open();
        ASSERT_EQ (unit->initialise(), au::noError);
        // A suspended processor is not called; the whole block is cleared, so both outputs are
        // silent while render still reports success.
        unit->getProcessor().suspendProcessing (true);

        const auto rendered = render (*unit, { ramp() });

        EXPECT_EQ (rendered.result, au::noError);
        EXPECT_EQ (rendered.outputs[0], std::vector<float> (512, 0.0f));
        EXPECT_EQ (rendered.outputs[1], std::vector<float> (512, 0.0f));
    }
}
