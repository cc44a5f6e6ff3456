#pragma once

#include "AudioUnitTypes.h"

/**
    The unit's own entries in the host's class-info dictionary, beside the processor's state:
    the dictionary version, which component wrote it, the present preset's name and the
    parameter values. A dictionary is only taken back by a component of the same subtype and
    manufacturer; the type may differ, since one unit can be registered under several.
*/
class ClassInfoEntries
{
public:
    static constexpr const char* versionKey = "version";
    static constexpr const char* typeKey = "type";
    static constexpr const char* subtypeKey = "subtype";
    static constexpr const char* manufacturerKey = "manufacturer";
    static constexpr const char* nameKey = "name";
    static constexpr const char* dataKey = "data";

    static constexpr int currentVersion = 0;

    static void write (au::ClassInfo& classInfo, const au::ComponentDescription& description,
                       const juce::String& presetName, const juce::MemoryBlock& parameterValues);

    /** Checks the version and the component, then hands back the preset name when the
        dictionary has one. Nothing is handed back on failure. */
    static au::ResultCode read (const au::ClassInfo& classInfo, const au::ComponentDescription& description,
                                juce::String& presetName);
};
