/*
 * Walks the identifier's code points once, multiplying by 31, then masks off the top bit.
 */
#include "ParameterIdHash.h"

std::uint32_t ParameterIdHash::fromParameterId (const juce::String& parameterId) noexcept
{
    std::uint32_t hash = 0;

    for (auto text = parameterId.getCharPointer(); ! text.isEmpty();)
        hash = 31u * hash + static_cast<std::uint32_t> (text.getAndAdvance());

    return hash & 0x7fffffffu;
}
