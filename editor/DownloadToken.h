#pragma once

#include <juce_core/juce_core.h>

class BrindlewaverAudioProcessor;
class Clipboard;

/**
    What an editor shares with its download workers. A worker that finishes after its editor
    has gone finds editorAlive false and drops its text; one that is handing code over when the
    editor closes holds tokenLock, so the editor waits for it.

    tokenLock comes before every lock of the processor.
*/
struct DownloadToken
{
    DownloadToken (BrindlewaverAudioProcessor& p, Clipboard& c) : processor (&p),
                                                                  clipboard (&c) {}

    /** For the editor as it closes: waits for a worker that is handing code over; afterwards
        none reaches the processor or the clipboard. */
    void revoke()
    {
        const juce::ScopedLock tokenHold (tokenLock);
        editorAlive = false;
    }

    juce::CriticalSection tokenLock;
    bool editorAlive = true;
    BrindlewaverAudioProcessor* processor; // only used under tokenLock while editorAlive
    Clipboard* clipboard;                  // likewise

    JUCE_DECLARE_NON_COPYABLE (DownloadToken)
};
