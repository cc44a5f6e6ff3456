#pragma once

#include <juce_core/juce_core.h>

/**
    Whether a JSON or XML text stays within what JUCE's readers handle soundly, told before they
    see it. The readers recurse once per level of nesting, so a few kilobytes of brackets would
    overflow the host's stack; the JSON reader also collects a number's leading digits in a
    64-bit integer, which more than 18 digits overflow. No knob list or saved state of ours comes
    near either limit. JUCE's number reader collects an exponent in a 32-bit integer, which more
    than 9 digits overflow, so that a value far beyond any float could read as a small one.
*/
namespace ReaderLimits
{
    inline constexpr int maxNestingDepth = 64;
    inline constexpr int maxIntegerDigits = 18;
    inline constexpr int maxExponentDigits = 9;

    /** False when the number at the start of the text (as JUCE reads one: blanks, a sign,
        digits, a point, an exponent) has an exponent of more than maxExponentDigits digits
        after its leading zeros. */
    bool numberIsWithin (juce::CharPointer_UTF8 text);

    /** False when arrays and objects nest deeper than maxDepth, or a number begins with more
        than maxIntegerDigits digits or is not within numberIsWithin; strings don't count. */
    bool jsonIsWithin (const juce::String& json, int maxDepth = maxNestingDepth);

    /** False when elements nest deeper than maxDepth; comments, CDATA, processing
        instructions, declarations and attribute values don't count. */
    bool xmlIsWithin (const char* text, size_t size, int maxDepth = maxNestingDepth);
}
