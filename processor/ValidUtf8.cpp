/*
 * Rewrites a string's bytes as well-formed UTF-8, one sequence at a time. wellFormedLength checks
 * the sequence at the current position against the allowed byte ranges. makeValidUtf8 then copies
 * that sequence, or emits one U+FFFD for the ill-formed stretch and skips past it.
 */
#include "ValidUtf8.h"

#include <cstring>
#include <string>

namespace
{
    /** The length of the well-formed sequence that starts the bytes, or 0 when they start with
        an ill-formed one; then skip receives the length of its maximal ill-formed start (at
        least 1). */
    size_t wellFormedLength (const unsigned char* bytes, size_t available, size_t& skip) noexcept
    {
        const auto lead = bytes[0];
        skip = 1;

        if (lead < 0x80)
            return 1;

        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the second byte

        // The narrowed second-byte ranges below rule out overlong forms after E0 and F0,
        // surrogates after ED and code points above U+10FFFF after F4; C0, C1, F5 to FF and bare
        // continuation bytes reach the final else.
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead == 0xe0)
        {
            length = 3;
            low = 0xa0;
        }
        else if (lead == 0xed)
        {
            length = 3;
            high = 0x9f;
        }
        else if (lead >= 0xe1 && lead <= 0xef)
            length = 3;
        else if (lead == 0xf0)
        {
            length = 4;
            low = 0x90;
        }
        else if (lead == 0xf4)
        {
            length = 4;
            high = 0x8f;
        }
        else if (lead >= 0xf1 && lead <= 0xf3)
            length = 4;
        else
            return 0;

        for (size_t i = 1; i < length; ++i)
        {
            const auto rangeLow = i == 1 ? low : static_cast<unsigned char> (0x80);
            const auto rangeHigh = i == 1 ? high : static_cast<unsigned char> (0xbf);

            // The ill-formed stretch is the lead plus the continuation bytes that were still
            // valid, so E0 A0 41 skips two bytes and the 41 is then read as its own character.
            if (i >= available || bytes[i] < rangeLow || bytes[i] > rangeHigh)
            {
                skip = i;
                return 0;
            }
        }

        return length;
    }
}

juce::String makeValidUtf8 (const juce::String& text)
{
    const auto* const bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = std::strlen (text.toRawUTF8());

    std::string repaired;
    bool changed = false;

    for (size_t position = 0; position < size;)
    {
        size_t skip = 0;
        const auto length = wellFormedLength (bytes + position, size - position, skip);

        if (length > 0)
        {
            repaired.append (reinterpret_cast<const char*> (bytes + position), length);
            position += length;
        }
        else
        {
            repaired.append ("\xef\xbf\xbd");
            position += skip;
            changed = true;
        }
    }

    // Text that needed no repair is returned as it was instead of being rebuilt from the copy.
    return changed ? juce::String::fromUTF8 (repaired.data(), static_cast<int> (repaired.size())) : text;
}
