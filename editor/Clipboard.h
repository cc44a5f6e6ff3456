#pragma once

#include <juce_core/juce_core.h>

/** The plain text of the system clipboard, through which the editor page sends its messages. */
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    /** The clipboard's plain text; empty when it holds none. */
    virtual juce::String getText() = 0;

    /** Replaces the clipboard's content with the text. */
    virtual void setText (const juce::String& text) = 0;
};
