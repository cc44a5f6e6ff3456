/*
 * Turns the whole clipboard text into a message kind plus the text after its prefix, and checks
 * the addresses and parameter text that the bridge acts on. No state is kept between calls.
 */
#include "BridgeMessage.h"

#include "ReaderLimits.h"

BridgeMessage BridgeMessage::parse (const juce::String& text)
{
    struct Prefix
    {
        const char* text;
        Kind kind;
        bool whole;
    };

    // Tried in this order. Whole entries must equal the text: "BRIN_STOPX" is no message. The
    // others take the remainder, so "PARAM|gain|0.5" gives rest "gain|0.5".
    static constexpr Prefix prefixes[] = {
        { "BRIN_STOP", Kind::stop, true },
        { "RESEND_STATE", Kind::resendState, true },
        { "BRIN_DL|", Kind::download, false },
        { "SAVE_UI|", Kind::saveKnobList, false },
        { "OPEN_URL|", Kind::openAddress, false },
        { "PARAM|", Kind::setParameter, false },
    };

    for (const auto& prefix : prefixes)
    {
        if (prefix.whole ? text == prefix.text : text.startsWith (prefix.text))
            return { prefix.kind, text.substring (juce::String (prefix.text).length()) };
    }

    return {};
}

bool BridgeMessage::isAcceptedCodeAddress (const juce::String& address, const juce::String& pageServerOrigin)
{
    return address.startsWith (pageServerOrigin + "/");
}

bool BridgeMessage::isAcceptedBrowserAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http:") || address.startsWithIgnoreCase ("https:");
}

bool BridgeMessage::readParameter (juce::String& channel, double& value) const
{
    // Only the first bar splits: "a|1|2" gives channel "a" and value text "1|2".
    const auto bar = rest.indexOfChar ('|');

    if (bar < 0)
        return false;

    channel = rest.substring (0, bar);
    const auto valueString = rest.substring (bar + 1);
    auto valueText = valueString.getCharPointer();

    // The channel has already been written when this returns false.
    if (! ReaderLimits::numberIsWithin (valueText))
        return false;

    value = juce::CharacterFunctions::readDoubleValue (valueText);
    return true;
}
