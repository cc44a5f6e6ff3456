#include "SystemClipboardAccess.h"

#if JUCE_LINUX || JUCE_BSD
// For the framework's X11 display, which setText flushes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include <juce_gui_basics/juce_gui_basics.h>

juce::String SystemClipboardAccess::getText()
{
    return juce::SystemClipboard::getTextFromClipboard();
}

void SystemClipboardAccess::setText (const juce::String& text)
{
    juce::SystemClipboard::copyTextToClipboard (text);

#if JUCE_LINUX || JUCE_BSD
    // On X11 the framework only queues its claim on the clipboard; the claim would reach the
    // server with whatever request the message thread makes next, up to a tick later, and then
    // take the clipboard from a program (the page included) that wrote its next message in the
    // meantime, so that message would never be read. Deliver the claim now and wait until the
    // server has it.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            juce::X11Symbols::getInstance()->xSync (display, False);
#endif
}
