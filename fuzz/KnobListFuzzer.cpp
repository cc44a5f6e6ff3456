// Feeds arbitrary text to BrindlewaverAudioProcessor::mapKnobsFromUiJson, as the page or a
// restored project may hand over any knob list. Sanitizer reports fail the run, and so does a
// host parameter or a value for the page that is not finite.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "knob_list_fuzzer: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return -1;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));

    // One processor for every input: each mapping starts from unbound slots anyway, and the
    // parameters' earlier values are part of what a host move meets.
    static BrindlewaverAudioProcessor processor;
    processor.mapKnobsFromUiJson (text);

    // A host move on every bound slot, then the audio callback's push of the channel values.
    for (int slot = 0; slot < BrindlewaverAudioProcessor::numSlots; ++slot)
    {
        auto* parameter = processor.getParameters()[slot];

        if (! std::isfinite (parameter->getValue()))
            fail ("a host parameter is not finite");

        if (processor.getAutomationMap (slot).active)
            parameter->setValueNotifyingHost (0.7f);
    }

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    for (const auto& [channel, value] : processor.getChannelValues())
        if (! std::isfinite (value) || std::abs (value) > std::numeric_limits<float>::max())
            fail ("a channel value does not fit a float");

    BrindlewaverAudioProcessor::ParamUpdateMessage messages[BrindlewaverAudioProcessor::pageQueueSize];

    for (int i = 0, n = processor.readPageUpdates (messages, BrindlewaverAudioProcessor::pageQueueSize); i < n; ++i)
        if (! std::isfinite (messages[i].value))
            fail ("a value for the page is not finite");

    return 0;
}
