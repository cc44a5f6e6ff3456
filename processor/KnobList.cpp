/*
 * Turns the page's JSON into a flat list of knobs: each object in the top-level array adds the
 * items of its "parameters" array, in order, until maxKnobs are taken.
 */
#include "KnobList.h"

#include "ReaderLimits.h"

namespace
{
    KnobList::Knob readKnob (const juce::var& item)
    {
        // A knob that is not an object reads as one without members.
        return { item["channel"].toString(),
                 item["text"].toString(),
                 static_cast<double> (item["range_initial"]),
                 static_cast<double> (item["range_min"]),
                 static_cast<double> (item["range_max"]) };
    }
}

std::optional<std::vector<KnobList::Knob>> KnobList::parse (const juce::String& json, size_t maxKnobs)
{
    juce::var root;

    if (! ReaderLimits::jsonIsWithin (json) || juce::JSON::parse (json, root).failed() || ! root.isArray())
        return std::nullopt;

    std::vector<Knob> knobs;

    for (const auto& element : *root.getArray())
    {
        // Non-object elements and objects without a "parameters" array add no knobs, but they do
        // not fail the parse.
        if (element.getDynamicObject() == nullptr)
            continue;

        const auto& parameters = element["parameters"];

        if (! parameters.isArray())
            continue;

        for (const auto& item : *parameters.getArray())
        {
            // The check comes before each push, so exactly maxKnobs are kept and a maxKnobs of 0
            // gives an empty list.
            if (knobs.size() == maxKnobs)
                return knobs;

            knobs.push_back (readKnob (item));
        }
    }

    return knobs;
}
