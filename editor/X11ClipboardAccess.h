#pragma once

#include "Clipboard.h"

#include <atomic>
#include <mutex>

struct _XDisplay;
union _XEvent;

/**
    The X11 CLIPBOARD selection, read and cleared on connections of our own to the display.

    Only CLIPBOARD is read, never PRIMARY: text that the user merely selects somewhere must never
    reach the bridge. The display tells us whenever the selection is claimed (XFixes), so a read
    asks the owner for its text only after a claim; otherwise it returns the text read last
    without any request to the server. Programs that write the clipboard (the web view, xclip,
    toolkits) claim the selection anew on every write.

    getText runs on one thread only (the editor's message thread). Clearing may run on any thread
    at any time (a download worker's): it takes the selection from its owner, so the clipboard
    then holds no text. It never touches the reading connection; all it shares with the reads is
    one atomic timestamp.
*/
class X11ClipboardAccess : public Clipboard
{
public:
    X11ClipboardAccess();
    ~X11ClipboardAccess() override;

    /** The clipboard's text as UTF-8; "" when it has no owner or the owner offers no text. An
        owner that does not answer in time is asked again at the next read; until then the text
        read before stands, so nothing counts as new. */
    juce::String getText() override;

    /** Only the empty text is supported: the clipboard is left without owner. When some program
        has claimed the clipboard since the last read, its claim stands and nothing is cleared:
        that text is a message nobody has read yet. */
    void setText (const juce::String& text) override;

    /** How long a read waits for the owner's answer; a later answer is taken by a later read. */
    static constexpr int answerWaitMs = 10;

    /** How long an owner's answer is awaited, over several reads, before it is asked again. */
    static constexpr int answerTimeoutMs = 1000;

private:
    using Display = _XDisplay;
    using Window = unsigned long;
    using Atom = unsigned long;
    using Time = unsigned long;

    struct Answer
    {
        enum Outcome
        {
            none,
            refused,
            received
        } outcome = none; // none: no answer in time
        juce::String text;
    };

    void takePendingEvents();
    void handleEvent (const _XEvent& event);
    void sendRequest (Atom target);
    bool awaitAnswer();
    void waitForAnswer (juce::uint32 deadline);
    Answer readAnswer (Atom property);
    juce::String readIncrementally (bool& complete);
    bool waitForPropertyChange (_XEvent& event, juce::uint32 deadline);

    Display* display = nullptr;
    Window window = 0;
    int fixesEventBase = 0;
    Atom clipboardAtom = 0, utf8Atom = 0, propertyAtom = 0, incrAtom = 0;

    bool ownerChanged = true; // no claim seen yet: the first read asks the display
    bool ownerKnown = false;
    Window owner = 0;
    Time latestClaimTime = 0;
    juce::String lastText;

    // The request under way (pendingTarget is None when there is none), and the claim it reads.
    Atom pendingTarget = 0;
    Time pendingClaimTime = 0;
    juce::uint32 requestTime = 0;
    bool answered = false;
    Answer answer;

    // The claim whose text was read last: a clear at that time has no effect on a later claim.
    std::atomic<Time> lastReadClaimTime { 0 };

    std::mutex clearLock;
    Display* clearDisplay = nullptr;
    Atom clearClipboardAtom = 0;

    JUCE_DECLARE_NON_COPYABLE (X11ClipboardAccess)
};
