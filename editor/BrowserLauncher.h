#pragma once

#include <juce_core/juce_core.h>

/** Opens an address in the user's default browser. */
namespace BrowserLauncher
{
    /** Hands the address to the desktop's opener as one argument, with no shell in between, so
        nothing in the address is ever run as a command. False when the opener could not be
        started. */
    bool open (const juce::String& address);
}
