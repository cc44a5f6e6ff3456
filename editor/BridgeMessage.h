#pragma once

#include <juce_core/juce_core.h>

/**
    One message from the editor page: the whole text of the clipboard. The first message whose
    form matches decides, in the order of Kind; any other text is no message.
*/
struct BridgeMessage
{
    enum class Kind
    {
        none,         // not a message
        stop,         // "BRIN_STOP"
        resendState,  // "RESEND_STATE"
        download,     // "BRIN_DL|" + address of the code
        saveKnobList, // "SAVE_UI|" + knob-list JSON
        openAddress,  // "OPEN_URL|" + address for the browser
        setParameter, // "PARAM|" + channel + "|" + value
    };

    Kind kind = Kind::none;
    juce::String rest; // the text after the message's prefix

    static BridgeMessage parse (const juce::String& clipboardText);

    /** Code is fetched only over https from the page's own server: the address must begin with
        the origin followed at once by a slash. */
    static bool isAcceptedCodeAddress (const juce::String& address, const juce::String& pageServerOrigin);

    /** Only http and https addresses go to the browser. */
    static bool isAcceptedBrowserAddress (const juce::String& address);

    /** Splits the rest of a "PARAM|" message at its first bar; false when there is none. The
        value is read as far as it is a number: 0 when it is none, NaN or infinity for "nan" and
        "inf". */
    bool readParameter (juce::String& channel, double& value) const;
};
