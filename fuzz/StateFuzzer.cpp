// Feeds arbitrary bytes to BrindlewaverAudioProcessor::setStateInformation, as a host restoring
// a damaged or foreign project would. Sanitizer reports and leaks fail the run; so does a state
// that the processor takes but cannot save in a form that reads back the same.

#include "PluginProcessor.h"
#include "SavedState.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
    [[noreturn]] void fail (const char* what, const juce::String& detail = {})
    {
        std::fprintf (stderr, "state_fuzzer: %s %s\n", what, detail.toRawUTF8());
        std::abort();
    }

    bool closeEnough (double a, double b)
    {
        // Values are saved to 16 significant digits, which a double does not always keep exactly.
        return std::abs (a - b) <= 1.0e-14 * std::max (std::abs (a), std::abs (b)) + 1.0e-300;
    }

    /** A text that starts with U+FEFF loses it on the way back: its UTF-8 form reads as a
        byte-order mark. Nothing else may change, not a byte: juce::String compares decoded
        characters, which can hide bytes that a save lost. */
    bool sameText (const juce::String& held, const juce::String& readBack)
    {
        const auto expected = held.startsWithChar (0xfeff) ? held.substring (1) : held;
        return expected.toStdString() == readBack.toStdString();
    }

    void checkSavedStateReadsBack (BrindlewaverAudioProcessor& processor)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        const auto state = SavedState::fromBinary (saved.getData(), static_cast<int> (saved.getSize()));

        if (! state.has_value())
            fail ("the saved state does not read back");

        if (! sameText (processor.getCsdCode(), state->code.value_or (juce::String())))
            fail ("the code changed on the way back");

        if (! sameText (processor.getUiJson(), state->uiJson.value_or (juce::String())))
            fail ("the knob list changed on the way back");

        const auto held = processor.getChannelValues();

        if (held.size() != state->channelValues.size())
            fail ("the number of channel values changed on the way back");

        for (const auto& [name, value] : state->channelValues)
        {
            const auto entry = held.find (name);

            if (entry == held.end() || entry->first.toStdString() != name.toStdString())
                fail ("a channel name changed on the way back:", name);

            if (! closeEnough (entry->second, value))
                fail ("a channel value changed on the way back:", name);
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Csound loads some 40 opcode libraries for every instance, which makes each restore with
    // code cost tens of milliseconds. The opcodes that matter for parsing state are built in,
    // so an empty library folder keeps the fuzzer fast. A folder set from outside wins.
    const auto noLibraries = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("brindlewaver_state_fuzzer_no_opcode_libraries");
    noLibraries.createDirectory();
    ::setenv ("OPCODE6DIR64", noLibraries.getFullPathName().toRawUTF8(), 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return -1;

    // A new processor for every input: a restore keeps what the processor held before.
    BrindlewaverAudioProcessor processor;
    processor.setStateInformation (data, static_cast<int> (size));
    checkSavedStateReadsBack (processor);
    return 0;
}
