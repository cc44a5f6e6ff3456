#include "X11ClipboardAccess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

#include <vector>

namespace
{
    // Chunks of a property read at a time, in 32-bit units as XGetWindowProperty counts them.
    constexpr long propertyChunkLength = 1 << 16;

    /** Reads and deletes a property of the window; its type goes to type, its bytes to data. */
    bool takeProperty (Display* display, Window window, Atom property, Atom& type, juce::MemoryBlock& data)
    {
        long offset = 0;

        for (;;)
        {
            Atom actualType = None;
            int format = 0;
            unsigned long itemCount = 0, bytesLeft = 0;
            unsigned char* items = nullptr;

            if (XGetWindowProperty (display, window, property, offset, propertyChunkLength, False, AnyPropertyType,
                                    &actualType, &format, &itemCount, &bytesLeft, &items)
                != Success)
                return false;

            type = actualType;

            if (items != nullptr)
            {
                data.append (items, itemCount * (size_t) (format / 8));
                XFree (items);
            }

            if (actualType == None || bytesLeft == 0)
                break;

            offset += (long) (itemCount * (size_t) (format / 8) / 4);
        }

        XDeleteProperty (display, window, property);
        return true;
    }
}

X11ClipboardAccess::X11ClipboardAccess()
{
    display = XOpenDisplay (nullptr);
    clearDisplay = XOpenDisplay (nullptr);

    if (clearDisplay != nullptr)
        clearClipboardAtom = XInternAtom (clearDisplay, "CLIPBOARD", False);

    if (display == nullptr)
        return;

    clipboardAtom = XInternAtom (display, "CLIPBOARD", False);
    utf8Atom = XInternAtom (display, "UTF8_STRING", False);
    propertyAtom = XInternAtom (display, "BRINDLEWAVER_CLIPBOARD", False);
    incrAtom = XInternAtom (display, "INCR", False);

    // Never mapped: it only receives the owners' answers.
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    window = XCreateWindow (display, DefaultRootWindow (display), -10, -10, 1, 1, 0, 0, InputOnly,
                            nullptr, CWEventMask, &attributes);

    int errorBase = 0;

    if (XFixesQueryExtension (display, &fixesEventBase, &errorBase))
        XFixesSelectSelectionInput (display, window, clipboardAtom,
                                    XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                        | XFixesSelectionClientCloseNotifyMask);
    else
        fixesEventBase = -1; // every read then asks the owner

    XSync (display, False);
}

X11ClipboardAccess::~X11ClipboardAccess()
{
    if (display != nullptr)
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    if (clearDisplay != nullptr)
        XCloseDisplay (clearDisplay);
}

juce::String X11ClipboardAccess::getText()
{
    if (display == nullptr)
        return {};

    takePendingEvents();

    if (pendingTarget == None)
    {
        if (! ownerChanged)
            return lastText;

        ownerChanged = false;

        if (! ownerKnown)
            owner = XGetSelectionOwner (display, clipboardAtom);

        // Without the display's notices the owner can change at any time.
        ownerKnown = fixesEventBase >= 0;
        ownerChanged = fixesEventBase < 0;

        if (owner == None)
        {
            lastText = {};
            lastReadClaimTime = latestClaimTime;
            return lastText;
        }

        pendingClaimTime = latestClaimTime;
        sendRequest (utf8Atom);
    }

    if (! awaitAnswer())
        return lastText; // nothing new until the owner has answered

    // Owners from before UTF-8 offer Latin-1 text as STRING only.
    if (answer.outcome == Answer::refused && pendingTarget == utf8Atom)
    {
        sendRequest (XA_STRING);

        if (! awaitAnswer())
            return lastText;
    }

    pendingTarget = None;

    if (answer.outcome == Answer::none)
    {
        ownerChanged = true; // the answer could not be read: ask again at the next read
        return lastText;
    }

    lastText = answer.text; // a refusal too: the owner has no text (an image, for instance)
    lastReadClaimTime = pendingClaimTime;
    return lastText;
}

void X11ClipboardAccess::setText (const juce::String& text)
{
    jassertquiet (text.isEmpty()); // the bridge only ever clears the clipboard

    const std::lock_guard<std::mutex> hold (clearLock);

    if (clearDisplay == nullptr)
        return;

    const auto claimTime = lastReadClaimTime.load();
    XSetSelectionOwner (clearDisplay, clearClipboardAtom, None, claimTime != 0 ? claimTime : CurrentTime);

    // The next message may come at once: the server must have the clear before we return, or it
    // would take that message off the clipboard when it arrives.
    XSync (clearDisplay, False);
}

void X11ClipboardAccess::takePendingEvents()
{
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
        handleEvent (event);
    }
}

void X11ClipboardAccess::handleEvent (const XEvent& event)
{
    if (event.type == SelectionNotify)
    {
        // Only the answer to the request under way counts; one to an abandoned request does not.
        if (pendingTarget != None && ! answered && event.xselection.requestor == window
            && event.xselection.target == pendingTarget)
        {
            answered = true;
            answer = readAnswer (event.xselection.property);
        }

        return;
    }

    if (fixesEventBase < 0 || event.type != fixesEventBase + XFixesSelectionNotify)
        return;

    const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&> (event);

    if (notice.selection != clipboardAtom)
        return;

    // A claim, or the owner's window or connection gone (then there is no owner).
    ownerChanged = true;
    ownerKnown = true;
    owner = notice.subtype == XFixesSetSelectionOwnerNotify ? notice.owner : None;
    latestClaimTime = notice.selection_timestamp;
}

void X11ClipboardAccess::sendRequest (Atom target)
{
    pendingTarget = target;
    answered = false;
    answer = {};
    requestTime = juce::Time::getMillisecondCounter();

    XDeleteProperty (display, window, propertyAtom);
    XConvertSelection (display, clipboardAtom, target, propertyAtom, window, CurrentTime);
    XFlush (display);
}

bool X11ClipboardAccess::awaitAnswer()
{
    // A short wait, which is all a responsive owner needs. An owner that answers only when this
    // thread runs its message loop (a host's own window, say) answers between two reads, and the
    // next read takes that answer without waiting.
    const auto now = juce::Time::getMillisecondCounter();

    if (! answered && now - requestTime < (juce::uint32) answerWaitMs)
        waitForAnswer (requestTime + (juce::uint32) answerWaitMs);

    takePendingEvents();

    if (answered)
        return true;

    if (juce::Time::getMillisecondCounter() - requestTime >= (juce::uint32) answerTimeoutMs)
    {
        pendingTarget = None; // an owner that never answers: asked again at the next read
        ownerChanged = true;
    }

    return false;
}

void X11ClipboardAccess::waitForAnswer (juce::uint32 deadline)
{
    while (! answered)
    {
        takePendingEvents();

        const auto now = juce::Time::getMillisecondCounter();

        if (answered || now >= deadline)
            return;

        pollfd connection { ConnectionNumber (display), POLLIN, 0 };
        poll (&connection, 1, (int) (deadline - now));
    }
}

X11ClipboardAccess::Answer X11ClipboardAccess::readAnswer (Atom property)
{
    if (property == None)
        return { Answer::refused, {} };

    Atom type = None;
    juce::MemoryBlock data;

    if (! takeProperty (display, window, propertyAtom, type, data))
        return {};

    if (type == incrAtom)
    {
        bool complete = false;
        auto text = readIncrementally (complete);
        return complete ? Answer { Answer::received, std::move (text) } : Answer {};
    }

    if (type != pendingTarget)
        return { Answer::refused, {} };

    if (type == utf8Atom)
        return { Answer::received, juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()) };

    std::vector<juce::juce_wchar> latin1 (data.getSize() + 1, 0);

    for (size_t i = 0; i < data.getSize(); ++i)
        latin1[i] = static_cast<unsigned char> (data[i]);

    return { Answer::received, juce::String (juce::CharPointer_UTF32 (latin1.data())) };
}

juce::String X11ClipboardAccess::readIncrementally (bool& complete)
{
    // The owner sends the text in parts: each time we delete the property it writes the next
    // part; an empty part ends the text. An owner that sends a large text this way answers
    // promptly, so the parts are waited for here.
    juce::MemoryBlock text;

    for (;;)
    {
        complete = false;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) answerTimeoutMs;
        XEvent event;

        if (! waitForPropertyChange (event, deadline))
            return {};

        Atom type = None;
        juce::MemoryBlock part;

        if (! takeProperty (display, window, propertyAtom, type, part))
            return {};

        complete = part.isEmpty();

        if (complete)
            return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getSize());

        text.append (part.getData(), part.getSize());
    }
}

bool X11ClipboardAccess::waitForPropertyChange (XEvent& event, juce::uint32 deadline)
{
    for (;;)
    {
        while (XPending (display) > 0)
        {
            XNextEvent (display, &event);

            if (event.type == PropertyNotify && event.xproperty.window == window
                && event.xproperty.atom == propertyAtom && event.xproperty.state == PropertyNewValue)
                return true;

            if (event.type != SelectionNotify) // no answer can be pending while one is read
                handleEvent (event);
        }

        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return false;

        pollfd connection { ConnectionNumber (display), POLLIN, 0 };
        poll (&connection, 1, (int) (deadline - now));
    }
}
