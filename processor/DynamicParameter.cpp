/*
 * Exposes each knob slot to the host as a 0 to 1 float parameter whose name and text are asked of
 * the owning processor on every call, so they follow the slot's current binding.
 */
#include "DynamicParameter.h"

#include "PluginProcessor.h"
#include "SlotMath.h"

DynamicParameter::DynamicParameter (BrindlewaverAudioProcessor& ownerToUse, int slot, const juce::String& parameterId)
    : juce::AudioParameterFloat (juce::ParameterID { parameterId, 0 },
                                 "---",
                                 juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f),
                                 0.0f),
      owner (ownerToUse),
      slotIndex (slot)
{
}

juce::String DynamicParameter::getName (int) const
{
    const auto slot = owner.getAutomationMap (slotIndex);
    return slot.active ? slot.label : juce::String ("---");
}

juce::String DynamicParameter::getText (float normalisedValue, int) const
{
    const auto slot = owner.getAutomationMap (slotIndex);
    // A bound slot shows the value on its knob's range, through SlotMath::scaledValue; an unbound
    // slot shows the normalised number.
    const auto shown = slot.active ? SlotMath::scaledValue (normalisedValue, slot.rangeMin, slot.rangeMax)
                                   : normalisedValue;
    return juce::String (shown, 2);
}
