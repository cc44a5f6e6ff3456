#include "ParameterIdHash.h"

#include <gtest/gtest.h>

namespace
{
    TEST (ParameterIdHash, HashesCodePointsAndClearsTheTopBit)
    {
        struct Case
        {
            juce::String text;
            std::uint32_t expected;
        };

        const Case cases[] = {
            { "slot_0", 1248030255u },
            { "slot_29", 34232360u },
            { "", 0u },
            { "aaaaaaa", 910622721u },                                               // 0xb6470001 before bit 31 is cleared
            { juce::String (juce::CharPointer_UTF8 ("\xc3\xbc")), 252u },            // one code point, not its two UTF-8 bytes
            { juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80")), 128512u }, // beyond 16 bits, not a surrogate pair
        };

        for (const auto& c : cases)
            EXPECT_EQ (ParameterIdHash::fromParameterId (c.text), c.expected) << c.text;
    }
}
