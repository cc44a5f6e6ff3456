/*
 * Writes the unit's version, component codes, preset name and parameter values into the host's
 * class-info dictionary. On read, it checks the version, subtype and manufacturer before handing
 * back only the preset name. numberAt reports a missing key or a non-integer value as no number,
 * and read turns that into invalidPropertyValue.
 */
#include "ClassInfoEntries.h"

#include <optional>

namespace
{
    std::optional<juce::int64> numberAt (const au::ClassInfo& classInfo, const char* key)
    {
        const auto found = classInfo.find (key);

        if (found == classInfo.end())
            return std::nullopt;

        const auto& value = found->second;

        // Only integer vars count, so a number stored as a double or as text is treated as absent.
        if (! (value.isInt() || value.isInt64()))
            return std::nullopt;

        return static_cast<juce::int64> (value);
    }

    /** A four-character code may come back as a signed 32-bit number from hosts that store it
        that way; only its 32 bits count. */
    bool holdsCode (const au::ClassInfo& classInfo, const char* key, std::uint32_t code)
    {
        const auto number = numberAt (classInfo, key);
        return number.has_value() && static_cast<std::uint32_t> (*number) == code;
    }
}

void ClassInfoEntries::write (au::ClassInfo& classInfo, const au::ComponentDescription& description,
                              const juce::String& presetName, const juce::MemoryBlock& parameterValues)
{
    classInfo[versionKey] = currentVersion;
    // Codes are stored as int64, so a code with bit 31 set stays positive; holdsCode compares only
    // the low 32 bits.
    classInfo[typeKey] = static_cast<juce::int64> (description.type);
    classInfo[subtypeKey] = static_cast<juce::int64> (description.subtype);
    classInfo[manufacturerKey] = static_cast<juce::int64> (description.manufacturer);
    classInfo[nameKey] = presetName;
    classInfo[dataKey] = parameterValues;
}

au::ResultCode ClassInfoEntries::read (const au::ClassInfo& classInfo, const au::ComponentDescription& description,
                                       juce::String& presetName)
{
    auto version = numberAt (classInfo, versionKey);

    // Dictionaries that say version 1 are laid out like version 0.
    if (version == 1)
        version = currentVersion;

    // A missing or non-integer version gives nullopt, which never equals 0, so such a dictionary
    // is refused.
    if (version != currentVersion)
        return au::invalidPropertyValue;

    if (! holdsCode (classInfo, subtypeKey, description.subtype)
        || ! holdsCode (classInfo, manufacturerKey, description.manufacturer))
        return au::invalidPropertyValue;

    // A missing or non-text name leaves presetName as the caller passed it, and the read still
    // returns noError.
    if (const auto name = classInfo.find (nameKey); name != classInfo.end() && name->second.isString())
        presetName = name->second.toString();

    return au::noError;
}
