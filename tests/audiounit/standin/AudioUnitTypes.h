#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

/**
    The vocabulary that the host and our Audio Unit layer speak: result codes, scopes,
    element and parameter numbers, the component description, channel counts, parameter
    information and the class-info dictionary. The numbers of the result codes are those
    that Audio Unit hosts know; the names and types are ours.
*/
namespace au
{
    enum ResultCode : std::int32_t
    {
        noError = 0,
        propertyNotInUse = -10850,
        invalidPropertyValue = -10851,
        propertyNotWritable = -10865,
        invalidScope = -10866,
        uninitialised = -10867,
        formatNotSupported = -10868,
        tooManyFramesToProcess = -10874,
        invalidElement = -10877,
        invalidParameter = -10878,
        invalidProperty = -10879
    };

    enum class Scope
    {
        global,
        input,
        output
    };

    using Element = std::uint32_t;
    using ParameterId = std::uint32_t;

    /** Four ASCII characters packed big-end first, as component descriptions carry them. */
    constexpr std::uint32_t fourCharCode (const char (&code)[5]) noexcept
    {
        return (static_cast<std::uint32_t> (static_cast<unsigned char> (code[0])) << 24)
             | (static_cast<std::uint32_t> (static_cast<unsigned char> (code[1])) << 16)
             | (static_cast<std::uint32_t> (static_cast<unsigned char> (code[2])) << 8)
             | static_cast<std::uint32_t> (static_cast<unsigned char> (code[3]));
    }

    /** What the host found in the bundle's property list and hands to the factory. */
    struct ComponentDescription
    {
        std::uint32_t type = 0;
        std::uint32_t subtype = 0;
        std::uint32_t manufacturer = 0;
    };

    /** One channel configuration the unit offers: input and output channel counts. */
    struct ChannelInfo
    {
        int inputChannels = 0;
        int outputChannels = 0;

        bool operator== (const ChannelInfo&) const = default;
    };

    /** A channel layout as a host may propose it; the unit takes none. */
    struct ChannelLayout
    {
        std::uint32_t tag = 0;
        std::uint32_t numberOfChannels = 0;
    };

    enum class ParameterUnit
    {
        generic
    };

    struct ParameterInfo
    {
        juce::String name;
        ParameterUnit unit = ParameterUnit::generic;
        float minValue = 0.0f;
        float maxValue = 1.0f;
        float defaultValue = 0.0f;
        bool readable = false;
        bool writable = false;
        bool highResolution = false;
        bool canRamp = false;
        bool valuesHaveText = false;
        bool automatable = false; // reported to the host as "non-real-time" while false
    };

    struct FactoryPreset
    {
        int number = 0;
        juce::String name;
    };

    /** The host's class-info dictionary: numbers, texts and data blocks (juce::MemoryBlock
        inside the var) under text keys. */
    using ClassInfo = std::map<juce::String, juce::var>;
}
