#include "ParameterRegistry.h"

#include "ParameterIdHash.h"

namespace
{
    // The host takes the name as a text of any length; the limit only has to be generous.
    constexpr int maximumNameLength = 1024;

    au::ParameterId idFor (const juce::AudioProcessorParameter& parameter)
    {
        if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
            return ParameterIdHash::fromParameterId (withId->getParameterID());

        // A parameter without an identifier is known by its index text, hashed the same way.
        return ParameterIdHash::fromParameterId (juce::String (parameter.getParameterIndex()));
    }
}

ParameterRegistry::ParameterRegistry (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto id = idFor (*parameter);

        // Two identifiers with one hash would leave the host unable to tell them apart.
        jassert (parameters.count (id) == 0);

        ids.push_back (id);
        parameters.emplace (id, parameter);
    }
}

juce::AudioProcessorParameter* ParameterRegistry::find (au::ParameterId id) const
{
    const auto found = parameters.find (id);
    return found != parameters.end() ? found->second : nullptr;
}

juce::MemoryBlock ParameterRegistry::writeValues() const
{
    juce::MemoryOutputStream out;

    for (const auto id : ids)
    {
        out.writeInt (static_cast<int> (id));
        out.writeFloat (parameters.at (id)->getValue());
    }

    return out.getMemoryBlock();
}

au::ParameterInfo ParameterRegistry::describe (const juce::AudioProcessorParameter& parameter)
{
    au::ParameterInfo info;
    info.name = parameter.getName (maximumNameLength);
    info.unit = au::ParameterUnit::generic;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = parameter.getDefaultValue();
    info.readable = true;
    info.writable = true;
    info.highResolution = true;
    info.canRamp = ! parameter.isDiscrete();
    info.valuesHaveText = true;

    // A knob bound without a label would show up nameless in the host's automation lanes.
    info.automatable = info.name.isNotEmpty() && parameter.isAutomatable();
    return info;
}
