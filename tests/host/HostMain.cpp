#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // A host on a build machine often has no display; the plug-in must load and run without one.
    // Without DISPLAY the framework falls back to ":0", which may be a virtual display that a
    // test running beside this one starts and ends; a name without a display number is one that
    // no server can answer.
    ::setenv ("DISPLAY", "none", 1);

    // The thread that first asks for the MessageManager is the host's message thread: state
    // calls must come from it, so the tests run on it.
    const juce::ScopedJuceInitialiser_GUI messageThread;

    return RUN_ALL_TESTS();
}
