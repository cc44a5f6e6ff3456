#pragma once

#include "AudioUnitTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

/**
    The processor's parameters under the numbers the host knows them by (ParameterIdHash of
    each parameter identifier), in the processor's index order. The registry only points at
    the parameters: their values and names live in the processor and are read at each query.
*/
class ParameterRegistry
{
public:
    explicit ParameterRegistry (juce::AudioProcessor& processor);

    /** Every registered number, in parameter index order. */
    const std::vector<au::ParameterId>& getIds() const noexcept { return ids; }

    /** The parameter registered under the number, or nullptr. */
    juce::AudioProcessorParameter* find (au::ParameterId id) const;

    /** Every parameter's number and value (32-bit little-endian each), in index order: the
        values the unit keeps beside the processor's state in the class info. */
    juce::MemoryBlock writeValues() const;

    /** What the host is told about a parameter; the name is asked for now, since a knob
        slot's name follows the knob it is bound to. */
    static au::ParameterInfo describe (const juce::AudioProcessorParameter& parameter);

private:
    std::vector<au::ParameterId> ids;
    std::map<au::ParameterId, juce::AudioProcessorParameter*> parameters;

    JUCE_DECLARE_NON_COPYABLE (ParameterRegistry)
};
