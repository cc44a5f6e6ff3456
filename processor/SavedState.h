#pragma once

#include "ChannelValueMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>
#include <vector>

/**
    The processor's state in the host's project: JUCE's XML state block around one element
    "BRINDLEWAVER_STATE" with the code and the knob list in Base64 and a "PARAMS" child whose
    attributes are the channel values.

    A channel name that an XML reader might not take as an attribute name cannot stand in
    "PARAMS" without making the whole block unreadable; such names go into a second child,
    "NAMED_PARAMS", as the "name" and "value" attributes of its "PARAM" children. Readers that
    know only "PARAMS" skip it.

    Texts and names read from a block are made well-formed UTF-8 once, as they are read, so that
    what is restored saves back byte for byte.
*/
struct SavedState
{
    /** The decoded "csdCode64" and "uiJson64"; none where the attribute is absent or empty. */
    std::optional<juce::String> code, uiJson;

    /** The plain-text "csdCode" and "uiJson", used only where the Base64 ones give no text. */
    juce::String plainCode, plainUiJson;

    /** The saved channel values in the order they are applied. */
    std::vector<std::pair<juce::String, double>> channelValues;

    /** The element that the state block holds. */
    static std::unique_ptr<juce::XmlElement> toXml (const juce::String& code, const juce::String& uiJson,
                                                    const ChannelValueMap& channelValues);

    /** What a state block says, or nothing when it is not one of ours. */
    static std::optional<SavedState> fromBinary (const void* data, int sizeInBytes);

    /** The element in a state block (magic number, length, UTF-8 text, zero byte), or nothing
        when the block is not one. */
    static std::unique_ptr<juce::XmlElement> parseBlock (const void* data, int sizeInBytes);

    /** True for a name that every XML reader in every locale takes as an attribute name: ASCII
        letters, digits, "_", ":", "." and "-", not beginning with a digit, "-" or ".". */
    static bool isPortableAttributeName (const juce::String& name);
};
