/*
 * Tests the unit's class info: saving writes the identity entries, the name and the processor's
 * state block, and restoring that into a new unit brings back its code, knobs, values, parameters
 * and sound. The table tests check which entry changes still restore the processor, which only set
 * the name and which are refused. They restore into a second project whose code and values differ
 * from the saved one, so that any restore shows.
 */
#include "AudioUnitFixture.h"

#include "ClassInfoEntries.h"

using namespace autest;

namespace
{
    // A range of 0 to 1 makes the slot's parameter value equal the channel value, so gain 0.25
    // reads back as 0.25.
    const char* gainKnob = R"({"channel":"gain","text":"Gain","range_initial":0,"range_min":0,"range_max":1})";

    /** The class info of a unit whose processor holds the gain code, its knob and gain 0.25. */
    au::ClassInfo savedGainProject()
    {
        const auto unit = open();
        auto& processor = processorOf (*unit);
        processor.setCsdCode (processortest::gainCsd());
        processor.setUiJson (processortest::knobList ({ gainKnob }));
        processor.updateControlValue ("gain", 0.25);
        return unit->saveClassInfo();
    }

    /** A unit with a project of its own: code "abc" and the value mix = 0.75. */
    std::unique_ptr<AudioUnitComponent> unitWithOtherProject()
    {
        auto unit = open();
        processorOf (*unit).setCsdCode ("abc");
        processorOf (*unit).updateControlValue ("mix", 0.75);
        return unit;
    }

    void expectOtherProjectKept (AudioUnitComponent& unit)
    {
        auto& processor = processorOf (unit);
        EXPECT_EQ (processor.getCsdCode(), "abc");
        EXPECT_EQ (processor.getChannelValues(), (BrindlewaverAudioProcessor::ChannelValueMap { { "mix", 0.75 } }));
        // A state restore builds the engine and leaves a compile result, so its absence shows the
        // processor was not touched.
        EXPECT_FALSE (processor.takeCompileResult().has_value()) << "no state was restored";
    }

    TEST (AudioUnitClassInfo, SavingWritesTheUnitsEntriesAndTheProcessorsStateBlock)
    {
        const auto unit = open();
        processorOf (*unit).setCsdCode ("abc");
        const auto classInfo = unit->saveClassInfo();

        EXPECT_EQ (static_cast<int> (classInfo.at ("version")), 0);
        EXPECT_EQ (static_cast<juce::int64> (classInfo.at ("type")), au::fourCharCode ("aufx"));
        EXPECT_EQ (static_cast<juce::int64> (classInfo.at ("subtype")), au::fourCharCode ("Brwv"));
        EXPECT_EQ (static_cast<juce::int64> (classInfo.at ("manufacturer")), au::fourCharCode ("Brnd"));
        // "Untitled" is the name of a unit that no restore has named.
        EXPECT_EQ (classInfo.at ("name").toString(), "Untitled");
        EXPECT_TRUE (classInfo.at ("data").isBinaryData());

        // The saved block must equal, byte for byte, what the processor itself writes as its
        // state.
        juce::MemoryBlock expected;
        unit->getProcessor().getStateInformation (expected);
        ASSERT_TRUE (classInfo.at ("jucePluginState").isBinaryData());
        EXPECT_EQ (*classInfo.at ("jucePluginState").getBinaryData(), expected);
    }

    TEST (AudioUnitClassInfo, ASavedProjectComesBackInANewUnitAndPlaysThroughItsCode)
    {
        const auto unit = open();

        ASSERT_EQ (unit->restoreClassInfo (savedGainProject()), au::noError);

        auto& processor = processorOf (*unit);
        EXPECT_EQ (processor.getCsdCode(), processortest::gainCsd());
        EXPECT_EQ (processor.getUiJson(), processortest::knobList ({ gainKnob }));
        EXPECT_EQ (processor.getChannelValues(), (BrindlewaverAudioProcessor::ChannelValueMap { { "gain", 0.25 } }));

        au::ParameterInfo info;
        float value = 0.0f;
        // Slot 0 takes its name from the knob's "text" and its value from the restored channel
        // value placed in the knob's range.
        ASSERT_EQ (unit->getParameterInfo (au::Scope::global, slot0Id, info), au::noError);
        EXPECT_EQ (info.name, "Gain");
        ASSERT_EQ (unit->getParameter (au::Scope::global, slot0Id, value), au::noError);
        EXPECT_FLOAT_EQ (value, 0.25f);

        // The ramp goes in on one channel and comes out on both, each frame multiplied by the
        // restored gain.
        ASSERT_EQ (unit->initialise(), au::noError);
        const auto rendered = render (*unit, { ramp() });
        expectSamplesNear (rendered.outputs[0], scaled (ramp(), 0.25f), "left");
        expectSamplesNear (rendered.outputs[1], scaled (ramp(), 0.25f), "right");
    }

    TEST (AudioUnitClassInfo, WithoutAProcessorStateBlockOnlyTheUnitsEntriesAreRestored)
    {
        struct Case
        {
            const char* what;
            std::function<void (au::ClassInfo&)> change;
        };

        // Without a block, or with an empty one, the restore still succeeds and takes the name,
        // but the processor keeps the project it had.
        const Case cases[] = {
            { "key missing", [] (au::ClassInfo& c) { c.erase ("jucePluginState"); } },
            { "empty block", [] (au::ClassInfo& c) { c["jucePluginState"] = juce::MemoryBlock(); } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto classInfo = savedGainProject();
            // A name other than the default shows whether the unit's own entries were applied.
            classInfo["name"] = "Verse";
            c.change (classInfo);
            const auto unit = unitWithOtherProject();

            EXPECT_EQ (unit->restoreClassInfo (classInfo), au::noError);
            EXPECT_EQ (unit->getPresentPresetName(), "Verse");
            expectOtherProjectKept (*unit);
        }
    }

    TEST (AudioUnitClassInfo, TheUnitsEntriesDecideWhetherTheProcessorIsRestored)
    {
        struct Case
        {
            const char* what;
            std::function<void (au::ClassInfo&)> change;
            au::ResultCode expected;
        };

        // Version 1 is accepted like 0, another type is accepted, "data" is not read and a subtype
        // stored as int still matches; any other version, a missing or text one, a foreign subtype
        // or manufacturer, or a missing manufacturer is refused.
        const Case cases[] = {
            { "version 1 reads as 0", [] (au::ClassInfo& c) { c["version"] = 1; }, au::noError },
            { "another type of the same unit", [] (au::ClassInfo& c) { c["type"] = static_cast<juce::int64> (au::fourCharCode ("aumf")); }, au::noError },
            { "the unit's values are not read", [] (au::ClassInfo& c) { c["data"] = "not a value block"; }, au::noError },
            { "a code stored as a signed number", [] (au::ClassInfo& c) { c["subtype"] = static_cast<int> (au::fourCharCode ("Brwv")); }, au::noError },
            { "version 2", [] (au::ClassInfo& c) { c["version"] = 2; }, au::invalidPropertyValue },
            { "no version", [] (au::ClassInfo& c) { c.erase ("version"); }, au::invalidPropertyValue },
            { "version as text", [] (au::ClassInfo& c) { c["version"] = "0"; }, au::invalidPropertyValue },
            { "another subtype", [] (au::ClassInfo& c) { c["subtype"] = static_cast<juce::int64> (au::fourCharCode ("Othr")); }, au::invalidPropertyValue },
            { "another manufacturer", [] (au::ClassInfo& c) { c["manufacturer"] = static_cast<juce::int64> (au::fourCharCode ("Othr")); }, au::invalidPropertyValue },
            { "no manufacturer", [] (au::ClassInfo& c) { c.erase ("manufacturer"); }, au::invalidPropertyValue },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto classInfo = savedGainProject();
            classInfo["name"] = "Verse";
            c.change (classInfo);
            const auto unit = unitWithOtherProject();

            EXPECT_EQ (unit->restoreClassInfo (classInfo), c.expected);

            // A refused restore leaves both the processor's project and the unit's name as they
            // were.
            if (c.expected == au::noError)
            {
                EXPECT_EQ (processorOf (*unit).getCsdCode(), processortest::gainCsd());
                EXPECT_EQ (unit->getPresentPresetName(), "Verse");
            }
            else
            {
                expectOtherProjectKept (*unit);
                EXPECT_EQ (unit->getPresentPresetName(), "Untitled");
            }
        }
    }
}
