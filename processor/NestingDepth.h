#pragma once

#include <juce_core/juce_core.h>

/**
    Tells how deep a JSON or XML text nests before a recursive reader sees it. JUCE's JSON and
    XML readers recurse once per level, so a text of a few kilobytes of brackets would overflow
    the host's stack. No knob list or saved state of ours comes near the limit.
*/
namespace NestingDepth
{
    inline constexpr int limit = 64;

    /** True when arrays and objects nest deeper than maxDepth; brackets in strings don't count. */
    bool jsonExceeds (const juce::String& json, int maxDepth = limit);

    /** True when elements nest deeper than maxDepth; comments, CDATA, processing instructions,
        declarations and attribute values don't count. */
    bool xmlExceeds (const char* text, size_t size, int maxDepth = limit);
}
