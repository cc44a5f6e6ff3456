#pragma once

#include <juce_core/juce_core.h>

/** Small CSD texts for the engine and processor tests. */
namespace testcsd
{
    /** A whole CSD around the given orchestra header, instrument body and score. */
    inline juce::String make (const juce::String& header, const juce::String& instrument,
                              const juce::String& score = "i 1 0 z")
    {
        return "<CsoundSynthesizer>\n<CsOptions>\n</CsOptions>\n<CsInstruments>\n"
             + header + "\n0dbfs = 1\n\ninstr 1\n" + instrument + "\nendin\n"
             + "</CsInstruments>\n<CsScore>\n" + score + "\n</CsScore>\n</CsoundSynthesizer>\n";
    }

    inline juce::String header (int ksmps, int nchnls)
    {
        return "ksmps = " + juce::String (ksmps) + "\nnchnls = " + juce::String (nchnls);
    }

    /** Stereo in, stereo out, unchanged. */
    inline juce::String passThrough (int ksmps, const juce::String& score = "i 1 0 z")
    {
        return make (header (ksmps, 2), "a1, a2 ins\nouts a1, a2", score);
    }

    /** Stereo in, stereo out, every sample's sign flipped. */
    inline juce::String inverted (int ksmps)
    {
        return make (header (ksmps, 2), "a1, a2 ins\nouts -a1, -a2");
    }

    /** Both outputs carry the control channel "level". */
    inline juce::String channelToAudio (int ksmps = 32)
    {
        return make (header (ksmps, 2), "klevel chnget \"level\"\nouts a(klevel), a(klevel)");
    }
}
