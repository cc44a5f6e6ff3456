/*
 * Checks a newly built processor: its 30 slot parameters before and after a knob list binds them,
 * how text typed in the host maps to a normalised value, its stereo buses, and the dry
 * pass-through with its output levels. It also checks the per-instance identifier and the order in
 * which recorded channel values come back. Most tests build a fresh processor for each case, so no
 * binding carries over between cases.
 */
#include "ProcessorFixture.h"

using namespace processortest;

namespace
{
    TEST (ProcessorObject, ANewProcessorHas30UnboundSlotParametersAndPassesAudioDry)
    {
        BrindlewaverAudioProcessor processor;
        const auto& parameters = processor.getParameters();

        ASSERT_EQ (parameters.size(), 30);

        for (int slot = 0; slot < 30; ++slot)
        {
            // A null result means the slot is not a parameter with an ID, and the ASSERT then ends
            // the test before the pointer is used.
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[slot]);
            ASSERT_NE (withId, nullptr);
            EXPECT_EQ (withId->getParameterIndex(), slot);
            EXPECT_EQ (withId->paramID, "slot_" + juce::String (slot));
            EXPECT_EQ (withId->getValue(), 0.0f);
            EXPECT_EQ (withId->getDefaultValue(), 0.0f);
            // An unbound slot is named "---" whatever length is allowed, and shows its raw value
            // with two decimals.
            EXPECT_EQ (withId->getName (4), "---");
            EXPECT_EQ (withId->getCurrentValueAsText(), "0.00");
            EXPECT_TRUE (withId->isAutomatable());
            EXPECT_FALSE (withId->isDiscrete());
        }

        EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
        EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
        EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (processor.getTotalNumInputChannels(), 2) << "a host that keeps the default gets stereo in";
        EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
        EXPECT_EQ (processor.getLatencySamples(), 0);
        EXPECT_FALSE (processor.isEngineRunning());
        // Nothing has been compiled yet, so there is no result to take.
        EXPECT_FALSE (processor.takeCompileResult().has_value());

        prepare (processor);
        // With no engine, the input passes through unchanged.
        EXPECT_EQ (render (processor, 0.25f, -0.5f), std::make_pair (0.25f, -0.5f));
        EXPECT_EQ (processor.getOutputLevelLeft(), 0.25f);
        // The right channel's level is 0.5 for a sample of -0.5, so the level is reported as a
        // magnitude.
        EXPECT_EQ (processor.getOutputLevelRight(), 0.5f);
    }

    TEST (ProcessorObject, EachInstanceHasItsOwnVersion4Identifier)
    {
        BrindlewaverAudioProcessor first, second;
        const auto id = first.getInstanceId().toString();

        EXPECT_NE (id, second.getInstanceId().toString());
        // The identifier text is 32 lower-case hex digits, with no separators.
        EXPECT_EQ (id.length(), 32);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
        // The high nibble of byte 6 holds the version 4, and the top two bits of byte 8 hold the
        // variant bits 10, as in a standard random UUID.
        EXPECT_EQ (first.getInstanceId().getRawData()[6] & 0xf0, 0x40);
        EXPECT_EQ (first.getInstanceId().getRawData()[8] & 0xc0, 0x80);
    }

    struct NameTextCase
    {
        const char* knobs; // knob list bound before the query; empty for none
        float value;       // normalised value asked about
        // The expected getName result, and the expected getText result for value.
        const char* name;
        const char* text;
    };

    TEST (ProcessorObject, NamesAndTextsFollowTheBoundKnob)
    {
        const juce::String longLabel (juce::String::repeatedString ("Cutoff ", 20));
        // Bound slots map the normalised value into the knob's range. For example, 0.75 of -12..12
        // is -12 + 0.75 × 24 = 6.00, and 0.25 of the reversed 10..0 is 10 + 0.25 × (0 − 10) =
        // 7.50. A bound knob with no text gets an empty name, not "---".
        const NameTextCase cases[] = {
            { "", 0.5f, "---", "0.50" },
            { "", 1.0f, "---", "1.00" },
            { R"({"channel":"g","text":"Gain","range_min":-12,"range_max":12})", 0.75f, "Gain", "6.00" },
            { R"({"channel":"g","text":"Gain","range_min":-12,"range_max":12})", 0.0f, "Gain", "-12.00" },
            { R"({"channel":"g","text":"Rev","range_min":10,"range_max":0})", 0.25f, "Rev", "7.50" },
            { R"({"channel":"g","range_min":0,"range_max":1})", 0.5f, "", "0.50" },
        };

        for (const auto& c : cases)
        {
            BrindlewaverAudioProcessor processor;

            // An empty knobs string marks the unbound case, so no list is mapped.
            if (*c.knobs != 0)
                processor.mapKnobsFromUiJson (knobList ({ c.knobs }));

            auto& slot = parameter (processor, 0);
            EXPECT_EQ (slot.getName (2), c.name) << c.knobs;
            EXPECT_EQ (slot.getText (c.value, 2), c.text) << c.knobs;
        }

        BrindlewaverAudioProcessor processor;
        // The label is "Cutoff " repeated 20 times (140 characters), far longer than the 8
        // allowed.
        processor.mapKnobsFromUiJson (knobList ({ ("{\"channel\":\"c\",\"text\":\"" + longLabel + "\"}").toRawUTF8() }));
        EXPECT_EQ (parameter (processor, 0).getName (8), longLabel) << "the name is never shortened";

        // Mapping an empty list unbinds slot 0, and its name goes back to "---".
        processor.mapKnobsFromUiJson ("[]");
        EXPECT_EQ (parameter (processor, 0).getName (8), "---");
    }

    TEST (ProcessorObject, ANumberTypedInTheHostIsANormalisedValue)
    {
        BrindlewaverAudioProcessor processor;
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"g","text":"Gain","range_min":-12,"range_max":12})" }));

        auto& slot = parameter (processor, 0);
        // Typed text is read as a normalised value, not in the knob's -12..12 range. "6" clamps to
        // 1 and "-3" clamps to 0, and "0.333" comes back as 0.33, so the value is rounded to two
        // decimals.
        EXPECT_EQ (slot.getValueForText ("6"), 1.0f);
        EXPECT_FLOAT_EQ (slot.getValueForText ("0.333"), 0.33f);
        EXPECT_EQ (slot.getValueForText ("-3"), 0.0f);
    }
}

namespace
{
    TEST (ProcessorObject, ChannelNamesAreOrderedAsStringsCompare)
    {
        // Besides case, the empty name and a space, the list holds non-ASCII names given as UTF-8
        // bytes.
        const juce::StringArray names { "z", "a", "B", "b", "", "a b", "ab", juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9"),
                                        juce::CharPointer_UTF8 ("\xe2\x82\xac"), juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9") };
        BrindlewaverAudioProcessor processor;

        for (const auto& name : names)
            processor.updateControlValue (name, 1.0);

        auto sorted = names;
        // sort (false) is case-sensitive, so "B" sorts before "a" and "b", and the empty name
        // sorts first.
        sorted.sort (false);

        juce::StringArray inMapOrder;

        for (const auto& entry : processor.getChannelValues())
            inMapOrder.add (entry.first);

        EXPECT_EQ (inMapOrder, sorted);
    }
}
