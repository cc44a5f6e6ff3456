#pragma once

#include "engine/TestCsds.h"

/** The orchestras the benchmarks run: 0 passes the audio through, which shows the cost of the
    code around Csound at its plainest; 1 adds a stereo reverb, an orchestra that does some work. */
namespace benchorchestra
{
    constexpr int ksmps = 32;

    inline juce::String make (int kind, int periodFrames = ksmps)
    {
        if (kind == 0)
            return testcsd::passThrough (periodFrames);

        return testcsd::make (testcsd::header (periodFrames, 2),
                              "a1, a2 ins\naL, aR reverbsc a1, a2, 0.85, 12000\nouts a1 + 0.3 * aL, a2 + 0.3 * aR");
    }
}
