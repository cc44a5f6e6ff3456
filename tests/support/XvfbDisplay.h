#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/**
    A private X server for the editor tests, so that they run on machines without a display.

    Starts Xvfb (with posix_spawn) on the first free display number, which Xvfb picks itself and
    reports once it accepts connections, and points DISPLAY at it. The server stops when this
    object is destroyed.
*/
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();

    bool isRunning() const noexcept { return processId > 0 && displayName.isNotEmpty(); }
    juce::String getDisplayName() const { return displayName; }

private:
    pid_t processId = -1;
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE (XvfbDisplay)
};
