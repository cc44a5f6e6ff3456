/*
 * Tests how knob lists from the page bind the processor's 30 automation slots to Csound channels,
 * and how channel values set from the page move those slots. HostListener counts what a host would
 * see: value changes per parameter and reports that parameter information changed. A parameterised
 * suite feeds list shapes, from plain text to odd field types, into mapKnobsFromUiJson and checks
 * every slot plus the count of information reports. Other tests cover mapping the same list again,
 * the page sending an equal list, and updateControlValue's clamping and choice of slot.
 */
#include "ProcessorFixture.h"

using namespace processortest;

namespace
{
    /** Counts what the host would hear: parameter values and parameter-information changes. */
    struct HostListener : juce::AudioProcessorListener
    {
        // Counts value notifications per parameter index.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++valueChanges[index]; }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Only changes flagged as parameter-information changes count.
            infoChanges += details.parameterInfoChanged ? 1 : 0;
        }

        std::map<int, int> valueChanges;
        int infoChanges = 0;
    };

    struct Slot
    {
        juce::String channel, label;
        // Bounds as the slot stores them, kept even when reversed; parameterValue is the
        // parameter's normalised value.
        float rangeMin, rangeMax, parameterValue;
    };

    struct MappingCase
    {
        const char* name;
        juce::String json;
        std::vector<Slot> boundSlots; // slots 0.. in order; every other slot is reset
        // Whether exactly one parameter-information change is expected; otherwise none.
        bool hostTold;
    };

    void PrintTo (const MappingCase& c, std::ostream* os) { *os << c.name; }

    class KnobMapping : public testing::TestWithParam<MappingCase>
    {};

    TEST_P (KnobMapping, BindsTheSlotsInDocumentOrder)
    {
        const auto& c = GetParam();
        BrindlewaverAudioProcessor processor;

        // Start from a mapped state so that the reset shows.
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"old","text":"Old","range_initial":0.5})",
                                                  R"({"channel":"old2","text":"Old2","range_max":2,"range_initial":1})" }));
        // Parameter 1 is bound to "old2" at its initial 1 of 0 to 2. Cases that bind fewer than
        // two slots must leave this value alone.
        const auto valueBefore = parameter (processor, 1).getValue();

        HostListener host;
        processor.addListener (&host);
        // Input that is not a JSON array binds nothing and reports nothing. This includes an array
        // with a syntax error after valid knobs. An array, even empty or followed by text, reports
        // once. Knobs are taken in order from every element's "parameters" array, other elements
        // are skipped, and only the first 30 are bound.
        processor.mapKnobsFromUiJson (c.json);
        processor.removeListener (&host);

        for (int index = 0; index < 30; ++index)
        {
            const auto slot = processor.getAutomationMap (index);
            const auto& param = dynamic_cast<juce::AudioParameterFloat&> (parameter (processor, index));

            if (static_cast<size_t> (index) < c.boundSlots.size())
            {
                // Items that are not objects still take a slot, with empty names and a zero range.
                // A number or boolean channel or label becomes text (true gives "1"). A numeric
                // string bound is parsed and a non-numeric one reads 0, while false and true read
                // 0 and 1. An initial value beyond the range clamps, and spaces in a channel name
                // are kept.
                const auto& expected = c.boundSlots[static_cast<size_t> (index)];
                EXPECT_TRUE (slot.active) << index;
                EXPECT_EQ (slot.channel, expected.channel) << index;
                EXPECT_EQ (slot.label, expected.label) << index;
                EXPECT_EQ (slot.rangeMin, expected.rangeMin) << index;
                EXPECT_EQ (slot.rangeMax, expected.rangeMax) << index;
                // Parameters move in steps of 0.01, so knob A's 3.333 of 0 to 10 is held as 0.33.
                EXPECT_NEAR (param.get(), expected.parameterValue, 1.0e-6f) << index;
            }
            else
            {
                EXPECT_FALSE (slot.active) << index;
                EXPECT_EQ (slot.label, "---") << index;
                EXPECT_EQ (slot.channel, "") << index;
                EXPECT_EQ (slot.rangeMin, 0.0f) << index;
                EXPECT_EQ (slot.rangeMax, 1.0f) << index;
                // An unbound parameter also shows "---" as its name.
                EXPECT_EQ (param.getName (8), "---");
            }
        }

        EXPECT_EQ (host.infoChanges, c.hostTold ? 1 : 0);

        if (c.boundSlots.size() < 2)
        {
            EXPECT_EQ (parameter (processor, 1).getValue(), valueBefore) << "unbound parameters keep their values";
        }
    }

    // Its 3.333 of 0 to 10 normalises to 0.33 after the 0.01 step.
    const juce::String knobA = R"({"channel":"a","text":"A","range_min":0,"range_max":10,"range_initial":3.333})";
    // A reversed range: 2.5 on 10 to 0 normalises to 0.75.
    const juce::String knobB = R"({"channel":"b","text":"B","range_min":10,"range_max":0,"range_initial":2.5})";
    // An empty range: whatever the initial value, the parameter sits at 0.
    const juce::String knobC = R"({"channel":"c","text":"C","range_min":5,"range_max":5,"range_initial":7})";

    // Builds a list of count knobs named k0 onward, four to each element's "parameters" array, so
    // binding must run across elements.
    juce::String manyKnobs (int count)
    {
        juce::StringArray elements;

        for (int i = 0; i < count; i += 4)
        {
            juce::StringArray items;

            for (int j = i; j < std::min (count, i + 4); ++j)
                items.add ("{\"channel\":\"k" + juce::String (j) + "\",\"text\":\"K" + juce::String (j) + "\"}");

            elements.add ("{\"parameters\":[" + items.joinIntoString (",") + "]}");
        }

        return "[" + elements.joinIntoString (",") + "]";
    }

    // The slots manyKnobs should produce; knobs without range fields read both bounds and the
    // value as 0.
    std::vector<Slot> manySlots (int count)
    {
        std::vector<Slot> slots;

        for (int i = 0; i < count; ++i)
            slots.push_back ({ "k" + juce::String (i), "K" + juce::String (i), 0.0f, 0.0f, 0.0f });

        return slots;
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (
        Lists, KnobMapping,
        testing::Values (
            MappingCase { "empty", "", {}, false },
            MappingCase { "blank", "  \n\t", {}, false },
            MappingCase { "object", R"({"parameters":[)" + knobA + "]}", {}, false },
            MappingCase { "number", "42", {}, false },
            MappingCase { "string", "\"[]\"", {}, false },
            MappingCase { "notJson", "knobs please", {}, false },
            MappingCase { "syntaxErrorAfterKnobs", "[{\"parameters\":[" + knobA + "," + knobB + "]}, {oops}]", {}, false },
            MappingCase { "trailingText", "[{\"parameters\":[" + knobA + "]}] and more [1]", { { "a", "A", 0.0f, 10.0f, 0.33f } }, true },
            MappingCase { "emptyArray", "[]", {}, true },
            MappingCase { "noParameterArrays", R"([1, "x", [2], {"other":1}, {"parameters":{}}, {"parameters":"p"}, {"parameters":null}])", {}, true },
            MappingCase { "acrossElements", "[{\"parameters\":[" + knobA + "," + knobB + "]}, {\"x\":1}, {\"parameters\":[" + knobC + "]}]",
                          { { "a", "A", 0.0f, 10.0f, 0.33f }, { "b", "B", 10.0f, 0.0f, 0.75f }, { "c", "C", 5.0f, 5.0f, 0.0f } }, true },
            MappingCase { "thirtyOneKnobs", manyKnobs (31), manySlots (30), true },
            MappingCase { "itemsThatAreNotObjects", R"([{"parameters":[7, "s", null]}])",
                          { { "", "", 0.0f, 0.0f, 0.0f }, { "", "", 0.0f, 0.0f, 0.0f }, { "", "", 0.0f, 0.0f, 0.0f } }, true },
            MappingCase { "conversions", R"([{"parameters":[{"channel":7,"text":true,"range_min":" 2.5","range_max":"abc"},
                                                             {"channel":" gain ","range_min":false,"range_max":true,"range_initial":12}]}])",
                          { { "7", "1", 2.5f, 0.0f, 1.0f }, { " gain ", "", 0.0f, 1.0f, 1.0f } }, true }),
        [] (const testing::TestParamInfo<MappingCase>& param) { return std::string (param.param.name); });
    // clang-format on

    TEST (KnobMappingHost, AParameterAlreadyAtItsInitialValueIsNotSetAgain)
    {
        BrindlewaverAudioProcessor processor;
        const auto list = knobList ({ R"({"channel":"a","range_max":1,"range_initial":0.5})",
                                      R"({"channel":"b","range_max":1,"range_initial":0.25})" });
        processor.mapKnobsFromUiJson (list);
        // Moves slot 1 away from its initial 0.25.
        parameter (processor, 1).setValueNotifyingHost (0.9f); // the user moves the second knob

        HostListener host;
        processor.addListener (&host);
        processor.mapKnobsFromUiJson (list);
        processor.removeListener (&host);

        // Mapping the same list again sets only the moved slot back, so only index 1 notifies.
        // Slot 0 is already at 0.5 and is left alone, yet the information change is still
        // reported.
        EXPECT_EQ (host.valueChanges, (std::map<int, int> { { 1, 1 } }));
        EXPECT_EQ (parameter (processor, 1).getValue(), 0.25f) << "mapping again sets moved knobs back";
        EXPECT_EQ (host.infoChanges, 1);
    }

    TEST (KnobMappingHost, AListFromThePageWithTheSameKnobsIsKeptAndMovesNothing)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (gainCsd());
        const auto knobs = R"("parameters":[{"channel":"gain","text":"Gain","range_max":2,"range_initial":1}])";
        // Binds slot 0 to "gain" over 0 to 2 at initial 1.
        processor.takeKnobListFromPage (juce::String ("[{") + knobs + "}]");
        processor.updateControlValue ("gain", 0.5); // the user turns the knob
        render (processor);

        // The page sends its list again with what it keeps beside the knobs changed.
        HostListener host;
        processor.addListener (&host);
        // The same knobs, with an extra field beside them.
        const auto again = juce::String ("[{") + knobs + R"(,"code":"<CsoundSynthesizer>…"}])";
        processor.takeKnobListFromPage (again);
        processor.removeListener (&host);

        EXPECT_EQ (processor.getUiJson(), again) << "kept as it stands";
        EXPECT_TRUE (host.valueChanges.empty());
        EXPECT_EQ (host.infoChanges, 0);
        // The parameter stays at 0.25, from the 0.5 written to the channel over 0 to 2, not the
        // 0.5 it would take if bound again at initial 1.
        EXPECT_EQ (parameter (processor, 0).getValue(), 0.25f);
        EXPECT_EQ (render (processor).first, 0.5f) << "the channel keeps its value";
        EXPECT_EQ (processor.getChannelValues().at ("gain"), 0.5);

        // Other knobs are bound anew, each at its initial value.
        const auto other = knobList ({ R"({"channel":"gain","text":"Gain","range_max":4,"range_initial":1})" });
        // A changed range makes the list different, so the slot is bound again at initial 1 of 0
        // to 4, again 0.25. The next block then pushes 1 to the channel.
        processor.takeKnobListFromPage (other);
        EXPECT_EQ (processor.getUiJson(), other);
        EXPECT_EQ (processor.getAutomationMap (0).rangeMax, 4.0f);
        EXPECT_EQ (parameter (processor, 0).getValue(), 0.25f);
        EXPECT_EQ (render (processor).first, 1.0f);
    }

    //==============================================================================
    TEST (ControlValue, RecordsWritesAndMovesTheFirstBoundSlot)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        // "level" is bound in slots 1 and 2, and slot 3 is bound to the empty name.
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"other","range_max":1})",
                                                  R"({"channel":"level","range_min":0,"range_max":10})",
                                                  R"({"channel":"level","range_min":0,"range_max":1})",
                                                  R"({"channel":"","range_min":0,"range_max":1})" }));
        processor.updateCsoundCode (levelCsd());

        struct Case
        {
            juce::String channel;
            double value;
            int movedSlot; // -1 for none
            float parameterValue;
        };

        const Case cases[] = {
            { "level", 3.333, 1, 0.33f },
            { "level", 12.0, 1, 1.0f }, // clamped for the parameter, exact for Csound
            { "level", -4.0, 1, 0.0f },
            { "Level", 5.0, -1, 0.0f }, // names are compared exactly
            { "", 0.5, 3, 0.5f },       // the empty name finds the slot bound to it
            { "nobody", 2.0, -1, 0.0f },
        };

        // Each value is recorded exactly as given. Only the first slot bound to the name moves,
        // clamped to its range and stepped: 3.333 of 0 to 10 gives 0.33, 12 gives 1 and -4 gives
        // 0.
        for (const auto& c : cases)
        {
            HostListener host;
            processor.addListener (&host);
            processor.updateControlValue (c.channel, c.value);
            processor.removeListener (&host);

            EXPECT_EQ (processor.getChannelValues().at (c.channel), c.value) << c.channel;

            if (c.movedSlot >= 0)
            {
                EXPECT_EQ (host.valueChanges, (std::map<int, int> { { c.movedSlot, 1 } })) << c.channel;
                EXPECT_NEAR (parameter (processor, c.movedSlot).getValue(), c.parameterValue, 1.0e-6f) << c.channel;
            }
            else
            {
                EXPECT_TRUE (host.valueChanges.empty()) << c.channel;
            }
        }

        // The same value again still tells the host.
        HostListener host;
        processor.addListener (&host);
        processor.updateControlValue ("level", -4.0);
        processor.removeListener (&host);
        EXPECT_EQ (host.valueChanges, (std::map<int, int> { { 1, 1 } }));
    }

    TEST (ControlValue, ReachesCsoundAtOnceAndTheSteppedValueFollows)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"level","range_min":0,"range_max":10})" }));
        processor.updateCsoundCode (levelCsd());
        render (processor);
        drainPageQueue (processor);

        processor.updateControlValue ("level", 12.0);
        // The push of the next block turns the parameter (1.0) back into 10 and writes that.
        EXPECT_EQ (render (processor), std::make_pair (10.0f, 10.0f));
        EXPECT_EQ (processor.getChannelValues().at ("level"), 10.0);
        ASSERT_EQ (drainPageQueue (processor).size(), 1u);

        // Slot 1 steps to 0.5, which scales back to 5.0, only 0.0004 from the recorded 5.0004.
        // That is within 0.001, so the next block neither writes nor queues.
        processor.updateControlValue ("level", 5.0004);
        render (processor);
        EXPECT_EQ (processor.getChannelValues().at ("level"), 5.0004) << "within 0.001 of the step: kept";
        EXPECT_TRUE (drainPageQueue (processor).empty());
    }
}
