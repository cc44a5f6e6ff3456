#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <map>

/** Orders channel names as juce::String comparison does (by code point), by comparing their
    UTF-8 bytes: the same order at a fraction of the cost. */
struct ChannelNameLess
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};

/** The last value written to each Csound control channel, ascending by name. */
using ChannelValueMap = std::map<juce::String, double, ChannelNameLess>;
