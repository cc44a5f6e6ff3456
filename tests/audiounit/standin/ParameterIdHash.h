#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/**
    The number under which the host keeps a parameter: a hash of its parameter identifier
    ("slot_0" → 1248030255). Hosts store automation and parameter values under these numbers,
    so the hash must never change while the identifiers stay the same.
*/
class ParameterIdHash
{
public:
    /** h = 31 × h + code point over the identifier's code points, in wrapping 32-bit
        arithmetic, with bit 31 cleared so that hosts that take the number as signed see it
        positive. */
    static std::uint32_t fromParameterId (const juce::String& parameterId) noexcept;
};
