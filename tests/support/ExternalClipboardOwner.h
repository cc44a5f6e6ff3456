#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/**
    Another program on the display that puts a text on the clipboard: xclip, run in the
    foreground, which owns the CLIPBOARD selection and answers every request for it until some
    other client takes the selection over, and then ends.
*/
class ExternalClipboardOwner
{
public:
    /** Starts xclip with the text; it owns the clipboard shortly afterwards. The selection may
        also be "primary" (text selected on the desktop); a type other than text offers the bytes
        under that type only (an image, for instance). */
    explicit ExternalClipboardOwner (const juce::String& text, const juce::String& selection = "clipboard",
                                     const juce::String& type = {});

    /** Ends xclip if it still runs. */
    ~ExternalClipboardOwner();

    bool hasStarted() const noexcept { return processId > 0; }

    /** True once xclip has ended (it lost the clipboard to another client). Never waits. */
    bool hasEnded();

private:
    pid_t processId = -1;
    bool ended = false;
    juce::File textFile;

    JUCE_DECLARE_NON_COPYABLE (ExternalClipboardOwner)
};
