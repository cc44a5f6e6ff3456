#pragma once

#include "AudioUnitFactory.h"
#include "ParameterIdHash.h"
#include "processor/ProcessorFixture.h"

#include <future>

struct AudioUnitComponentTestAccess
{
    /** Puts a format on an element without the checks of a host's request: the unit's own
        requests never let an element reach a configuration that it does not offer. */
    static void placeFormat (AudioUnitComponent& unit, au::Scope scope, const StreamFormat& format)
    {
        (scope == au::Scope::input ? unit.inputElement : unit.outputElement)->format = format;
    }
};

namespace autest
{
    inline const au::ComponentDescription description { au::fourCharCode ("aufx"),
                                                        au::fourCharCode ("Brwv"),
                                                        au::fourCharCode ("Brnd") };

    constexpr au::ParameterId slot0Id = 1248030255;
    constexpr au::ParameterId slot1Id = 1248030256;
    constexpr au::ParameterId slot2Id = 1248030257;
    constexpr au::ParameterId slot29Id = 34232360;

    /** A new unit, opened as the host opens one. */
    inline std::unique_ptr<AudioUnitComponent> open()
    {
        return std::unique_ptr<AudioUnitComponent> (BrindlewaverAUFactory (&description));
    }

    inline BrindlewaverAudioProcessor& processorOf (AudioUnitComponent& unit)
    {
        return dynamic_cast<BrindlewaverAudioProcessor&> (unit.getProcessor());
    }

    inline StreamFormat formatOf (AudioUnitComponent& unit, au::Scope scope)
    {
        StreamFormat format;
        EXPECT_EQ (unit.getStreamFormat (scope, 0, format), au::noError);
        return format;
    }

    /** Gives the unit's processor the gain code, as a state restore does, builds it at the rate
        the processor runs at now with the channel "gain" at the given value, and clears the
        compile result: a later compile result means the engine was built again. */
    inline void startGainEngine (AudioUnitComponent& unit, double gain)
    {
        auto& processor = processorOf (unit);
        processor.updateControlValue ("gain", gain);
        processor.setCsdCode (processortest::gainCsd());
        processor.updateCsoundCode (processortest::gainCsd());
        ASSERT_TRUE (processor.isEngineRunning());
        processor.takeCompileResult();
    }

    inline bool engineWasBuiltAgain (AudioUnitComponent& unit)
    {
        return processorOf (unit).takeCompileResult().has_value();
    }

    struct Rendered
    {
        au::ResultCode result = au::noError;
        std::vector<std::vector<float>> outputs;
    };

    /** One render call as the host makes it: one buffer per channel, in and out. */
    inline Rendered render (AudioUnitComponent& unit, std::vector<std::vector<float>> inputs, int outputChannels = 2)
    {
        const auto frames = inputs.empty() ? 512 : static_cast<int> (inputs.front().size());
        Rendered rendered;
        rendered.outputs.assign (static_cast<size_t> (outputChannels), std::vector<float> (static_cast<size_t> (frames), -9.0f));

        std::vector<const float*> in;
        std::vector<float*> out;

        for (auto& channel : inputs)
            in.push_back (channel.data());

        for (auto& channel : rendered.outputs)
            out.push_back (channel.data());

        rendered.result = unit.render (in.data(), static_cast<int> (in.size()), out.data(), outputChannels, frames);
        return rendered;
    }

    /** A ramp from -1 towards 1 over the block, so that every frame differs. */
    inline std::vector<float> ramp (int frames = 512, float scale = 1.0f)
    {
        std::vector<float> samples (static_cast<size_t> (frames));

        for (int i = 0; i < frames; ++i)
            samples[static_cast<size_t> (i)] = scale * (-1.0f + 2.0f * static_cast<float> (i) / static_cast<float> (frames));

        return samples;
    }

    inline std::vector<float> scaled (std::vector<float> samples, float factor)
    {
        for (auto& sample : samples)
            sample *= factor;

        return samples;
    }

    inline void expectSamplesNear (const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
    {
        ASSERT_EQ (actual.size(), expected.size()) << what;

        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR (actual[i], expected[i], 1.0e-6f) << what << " at frame " << i;
    }
}
