#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class BrindlewaverAudioProcessor;

/**
    A knob slot's host parameter: 0 to 1 in steps of 0.01, whose name and text follow the knob
    that the slot is bound to. A number typed in the host is taken as a normalised value.
*/
class DynamicParameter : public juce::AudioParameterFloat
{
public:
    DynamicParameter (BrindlewaverAudioProcessor& owner, int slotIndex, const juce::String& parameterId);

    /** The bound knob's label, whole; "---" while the slot is not bound. */
    juce::String getName (int maximumStringLength) const override;

    /** The value in the bound knob's range (or the normalised value while unbound), with two
        decimals. */
    juce::String getText (float normalisedValue, int maximumStringLength) const override;

private:
    BrindlewaverAudioProcessor& owner;
    int slotIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicParameter)
};
