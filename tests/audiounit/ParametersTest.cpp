/*
 * Checks how the unit shows the processor's thirty slot parameters to a host: the ids it lists and
 * their order, the info and value it reports for a slot, how names follow the knob list mapped
 * onto the processor, which scopes and ids it refuses, and how a value set by the host reaches the
 * rendered audio. Each test opens its own unit.
 */
#include "AudioUnitFixture.h"

using namespace autest;

namespace
{
    // Fetches a global-scope parameter's info. A refusal is recorded as a non-fatal failure, so
    // the caller then gets a default-constructed info.
    au::ParameterInfo infoOf (AudioUnitComponent& unit, au::ParameterId id)
    {
        au::ParameterInfo info;
        EXPECT_EQ (unit.getParameterInfo (au::Scope::global, id, info), au::noError);
        return info;
    }

    TEST (AudioUnitParameters, TheThirtySlotsArePublishedUnderTheirHashedIdsInIndexOrder)
    {
        const auto unit = open();
        const auto ids = unit->getParameterList (au::Scope::global);

        ASSERT_EQ (ids.size(), 30u);
        EXPECT_EQ (ids.front(), slot0Id);
        EXPECT_EQ (ids.back(), slot29Id);
        // Putting the ids into a set catches two slot names hashing to the same id, which the size
        // check alone would miss.
        EXPECT_EQ (std::set<au::ParameterId> (ids.begin(), ids.end()).size(), 30u);

        // Each position must hold the hash of "slot_" plus its index, so the fourth entry is the
        // hash of "slot_3".
        for (int slot = 0; slot < 30; ++slot)
            EXPECT_EQ (ids[static_cast<size_t> (slot)], ParameterIdHash::fromParameterId ("slot_" + juce::String (slot)));

        EXPECT_TRUE (unit->getParameterList (au::Scope::input).empty());
        EXPECT_TRUE (unit->getParameterList (au::Scope::output).empty());
    }

    TEST (AudioUnitParameters, AnUnboundSlotIsAnAutomatableZeroToOneParameter)
    {
        const auto unit = open();
        // This test maps no knobs, so the last slot is unbound and reports the placeholder name
        // and a zero to one range starting at zero.
        const auto info = infoOf (*unit, slot29Id);

        EXPECT_EQ (info.name, "---");
        EXPECT_EQ (info.unit, au::ParameterUnit::generic);
        EXPECT_EQ (info.minValue, 0.0f);
        EXPECT_EQ (info.maxValue, 1.0f);
        EXPECT_EQ (info.defaultValue, 0.0f);
        EXPECT_TRUE (info.readable && info.writable && info.highResolution && info.canRamp && info.valuesHaveText);
        EXPECT_TRUE (info.automatable);

        float value = -1.0f;
        EXPECT_EQ (unit->getParameter (au::Scope::global, slot29Id, value), au::noError);
        EXPECT_EQ (value, 0.0f);
    }

    TEST (AudioUnitParameters, NamesFollowTheBoundKnobAndAnEmptyNameIsNotAutomatable)
    {
        struct Case
        {
            au::ParameterId id;
            const char* name;
            bool automatable;
        };

        const auto unit = open();
        // The first knob binds to slot 0, and the second, whose text is empty, binds to slot 1;
        // slot 2 stays unbound.
        processorOf (*unit).mapKnobsFromUiJson (processortest::knobList ({ R"({"channel":"gain","text":"Gain","range_initial":0,"range_min":0,"range_max":1})",
                                                                           R"({"channel":"mix","text":"","range_initial":0,"range_min":0,"range_max":1})" }));

        for (const auto& c : { Case { slot0Id, "Gain", true }, Case { slot1Id, "", false }, Case { slot2Id, "---", true } })
        {
            const auto info = infoOf (*unit, c.id);
            EXPECT_EQ (info.name, c.name);
            EXPECT_EQ (info.automatable, c.automatable) << c.name;
        }

        // Asked at query time: a new knob list renames the slot at once.
        processorOf (*unit).mapKnobsFromUiJson (processortest::knobList ({ R"({"channel":"gain","text":"Drive","range_initial":0,"range_min":0,"range_max":1})" }));
        // A list with a single knob leaves slot 1 unbound again, so it goes back to the
        // placeholder name and becomes automatable once more.
        EXPECT_EQ (infoOf (*unit, slot0Id).name, "Drive");
        EXPECT_EQ (infoOf (*unit, slot1Id).name, "---");
        EXPECT_TRUE (infoOf (*unit, slot1Id).automatable);
    }

    TEST (AudioUnitParameters, RequestsForUnknownParametersOrOtherScopesAreRefused)
    {
        struct Case
        {
            au::Scope scope;
            au::ParameterId id;
        };

        const auto unit = open();

        // Valid slot ids are refused in the input and output scopes. The bare indices 0 and 29 are
        // refused in the global scope, since global ids are hashes of slot names, not positions.
        for (const auto& c : { Case { au::Scope::input, slot0Id }, Case { au::Scope::output, slot0Id },
                               Case { au::Scope::global, 0 }, Case { au::Scope::global, 29 } })
        {
            au::ParameterInfo info;
            float value = 0.0f;
            EXPECT_EQ (unit->getParameterInfo (c.scope, c.id, info), au::invalidParameter);
            EXPECT_EQ (unit->getParameter (c.scope, c.id, value), au::invalidParameter);
            EXPECT_EQ (unit->setParameter (c.scope, c.id, 0.5f), au::invalidParameter);
        }

        juce::String text;
        // Text lookup takes no scope, yet a bare index is still refused.
        EXPECT_EQ (unit->getParameterValueText (29, 0.5f, text), au::invalidParameter);
        // None of the refused sets moved the first slot, which stays at zero.
        EXPECT_EQ (unit->getProcessor().getParameters()[0]->getValue(), 0.0f);
    }

    TEST (AudioUnitParameters, AHostParameterChangeReachesTheCodeThroughItsSlot)
    {
        const auto unit = open();
        processorOf (*unit).mapKnobsFromUiJson (processortest::knobList ({ R"({"channel":"gain","text":"Gain","range_initial":0,"range_min":0,"range_max":2})" }));
        startGainEngine (*unit, 0.0);
        ASSERT_EQ (unit->initialise(), au::noError);

        // 0.25 is a normalised value. In the knob's 0 to 2 range it stands for 0.5, which the text
        // below shows and which the render applies as the gain on both outputs.
        EXPECT_EQ (unit->setParameter (au::Scope::global, slot0Id, 0.25f), au::noError);

        float value = 0.0f;
        EXPECT_EQ (unit->getParameter (au::Scope::global, slot0Id, value), au::noError);
        EXPECT_EQ (value, 0.25f);

        juce::String text;
        EXPECT_EQ (unit->getParameterValueText (slot0Id, 0.25f, text), au::noError);
        EXPECT_EQ (text, "0.50") << "shown in the knob's range";

        const auto rendered = render (*unit, { ramp() });
        expectSamplesNear (rendered.outputs[0], scaled (ramp(), 0.5f), "left");
        expectSamplesNear (rendered.outputs[1], scaled (ramp(), 0.5f), "right");
    }
}
