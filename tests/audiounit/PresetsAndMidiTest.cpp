/*
 * Checks that the unit offers no factory presets, refuses every preset number including negative
 * ones, keeps its default preset name, and refuses both note and system-exclusive MIDI from the
 * host.
 */
#include "AudioUnitFixture.h"

using namespace autest;

namespace
{
    TEST (AudioUnitPresets, ThereAreNoFactoryPresetsToChoose)
    {
        const auto unit = open();

        EXPECT_TRUE (unit->getFactoryPresets().empty());

        for (const int preset : { 0, 1, -1 })
            EXPECT_EQ (unit->choosePreset (preset), au::invalidProperty) << preset;

        EXPECT_EQ (unit->getPresentPresetName(), "Untitled");
    }

    TEST (AudioUnitMidi, MidiFromTheHostIsRefused)
    {
        const auto unit = open();
        const std::uint8_t sysEx[] = { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

        EXPECT_EQ (unit->sendMidiEvent (0x90, 60, 100, 0), au::propertyNotInUse);
        EXPECT_EQ (unit->sendSysEx (sysEx, sizeof (sysEx)), au::propertyNotInUse);
    }
}
