#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Helpers for tests that need a display and JUCE's message loop. Every test executable that
    includes this gets a private Xvfb display and a JUCE GUI initialiser for its whole run. */
namespace GuiTestSupport
{
    /** Runs the message loop (on the calling thread, which is the message thread) until the
        condition holds or the time is up; returns the condition's last value. */
    bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

    /** Runs the message loop for a while, so that events that should not come get the chance. */
    void runMessageLoopFor (int milliseconds);

    /** The helper program as built in this tree. */
    juce::File getBuiltHelperExecutable();

    /** A screenshot of the whole test display, taken with ImageMagick's import; an invalid
        image when that failed. */
    juce::Image takeScreenshot();

    /** How many different colours every third pixel of the area holds, counted up to the limit. */
    int countColours (const juce::Image& image, juce::Rectangle<int> area, int limit);

    /** A script that puts the value of a JavaScript expression on the clipboard. It goes
        through execCommand ("copy"), which also works where navigator.clipboard does not exist
        (a plain-text page). */
    juce::String scriptCopyingToClipboard (const juce::String& expression);
}
