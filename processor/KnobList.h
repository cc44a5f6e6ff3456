#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/**
    Reads the editor page's knob list: a JSON array of objects whose "parameters" arrays hold
    the knobs, in document order. Values are taken as they come; nothing is validated.
*/
class KnobList
{
public:
    struct Knob
    {
        juce::String channel;  // "channel": the Csound control channel
        juce::String label;    // "text": the name shown to the host
        double initial = 0.0;  // "range_initial"
        double rangeMin = 0.0; // "range_min"
        double rangeMax = 0.0; // "range_max"

        bool operator== (const Knob&) const = default;
    };

    /** The first maxKnobs knobs of the list, or nothing when the text is not a JSON array
        (empty, blank, an object, a syntax error anywhere, a text beyond ReaderLimits). Text
        after the array is ignored. */
    static std::optional<std::vector<Knob>> parse (const juce::String& json, size_t maxKnobs);
};
