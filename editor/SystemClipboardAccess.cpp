#include "SystemClipboardAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

juce::String SystemClipboardAccess::getText()
{
    return juce::SystemClipboard::getTextFromClipboard();
}

void SystemClipboardAccess::setText (const juce::String& text)
{
    juce::SystemClipboard::copyTextToClipboard (text);
}
