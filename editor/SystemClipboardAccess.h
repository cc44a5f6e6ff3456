#pragma once

#include "Clipboard.h"

/** The system clipboard, as the framework reads and writes it. */
class SystemClipboardAccess : public Clipboard
{
public:
    juce::String getText() override;
    void setText (const juce::String& text) override;
};
