#pragma once

#include "BridgeMessage.h"
#include "Clipboard.h"
#include "ScriptTarget.h"

#include <functional>

class BrindlewaverAudioProcessor;

/**
    The editor's periodic exchange with its page, in this order every tick:
    A. the knob list and channel values, when the page has not had them yet;
    B. up to 50 knob moves that the audio callback queued;
    C. one new clipboard message from the page;
    D. the latest compile result, when one is pending;
    E. the output meters.
    A, B, D and E need the page; C runs at every tick. A "RESEND_STATE" read in C is therefore
    answered at the following tick.
*/
class PageBridge
{
public:
    static constexpr int maxKnobMovesPerTick = 50;

    struct Actions
    {
        std::function<void (const juce::String& address)> startDownload;
        std::function<void (const juce::String& address)> openInBrowser;
    };

    PageBridge (BrindlewaverAudioProcessor& processor, Clipboard& clipboard, Actions actions,
                juce::String pageServerOrigin);

    /** One tick; page is null while the editor has no web view. */
    void tick (ScriptTarget* page);

private:
    void pushSession (ScriptTarget& page);
    void sendKnobMoves (ScriptTarget& page);
    void handleClipboard();
    void handleMessage (const BridgeMessage& message);
    void sendCompileStatus (ScriptTarget& page);
    void sendMeters (ScriptTarget& page);

    BrindlewaverAudioProcessor& processor;
    Clipboard& clipboard;
    Actions actions;
    juce::String pageServerOrigin;

    juce::String lastClipboardText;
    bool stateSent = false;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
