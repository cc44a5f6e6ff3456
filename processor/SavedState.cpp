#include "SavedState.h"

#include "ReaderLimits.h"

namespace
{
    constexpr const char* rootTag = "BRINDLEWAVER_STATE";
    constexpr const char* paramsTag = "PARAMS";
    constexpr const char* namedParamsTag = "NAMED_PARAMS";
    constexpr const char* namedParamTag = "PARAM";

    juce::String toBase64 (const juce::String& text)
    {
        return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    /** Decodes as far as the text is valid Base64; the whole groups before a fault count. */
    std::optional<juce::String> decodeAttribute (const juce::XmlElement& root, const char* name)
    {
        const auto encoded = root.getStringAttribute (name);

        if (encoded.isEmpty())
            return std::nullopt;

        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, encoded);
        return juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getDataSize()));
    }

    /** A value that is not finite would drive Csound, and with it the host's output, to NaN. */
    void addValue (std::vector<std::pair<juce::String, double>>& values, const juce::String& name, const juce::String& text)
    {
        if (! ReaderLimits::numberIsWithin (text.getCharPointer()))
            return;

        if (const auto value = text.getDoubleValue(); std::isfinite (value))
            values.emplace_back (name, value);
    }
}

std::unique_ptr<juce::XmlElement> SavedState::toXml (const juce::String& code, const juce::String& uiJson,
                                                      const ChannelValueMap& channelValues)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("csdCode64", toBase64 (code));
    root->setAttribute ("uiJson64", toBase64 (uiJson));

    auto* params = root->createNewChildElement (paramsTag);
    juce::XmlElement* namedParams = nullptr;

    for (const auto& [name, value] : channelValues)
    {
        if (isReadableAttributeName (name))
        {
            params->setAttribute (name, value);
            continue;
        }

        if (namedParams == nullptr)
            namedParams = root->createNewChildElement (namedParamsTag);

        auto* param = namedParams->createNewChildElement (namedParamTag);
        param->setAttribute ("name", name);
        param->setAttribute ("value", value);
    }

    return root;
}

std::optional<SavedState> SavedState::fromBinary (const void* data, int sizeInBytes)
{
    const auto root = parseBlock (data, sizeInBytes);

    if (root == nullptr || ! root->hasTagName (rootTag))
        return std::nullopt;

    SavedState state;
    state.code = decodeAttribute (*root, "csdCode64");
    state.uiJson = decodeAttribute (*root, "uiJson64");
    state.plainCode = root->getStringAttribute ("csdCode");
    state.plainUiJson = root->getStringAttribute ("uiJson");

    if (const auto* params = root->getChildByName (paramsTag))
    {
        for (int i = 0; i < params->getNumAttributes(); ++i)
        {
            // The first attribute of a name gives the value, also for a name that appears twice.
            const auto name = params->getAttributeName (i);
            addValue (state.channelValues, name, params->getStringAttribute (name));
        }
    }

    if (const auto* namedParams = root->getChildByName (namedParamsTag))
        for (const auto* param : namedParams->getChildWithTagNameIterator (namedParamTag))
            addValue (state.channelValues, param->getStringAttribute ("name"), param->getStringAttribute ("value"));

    return state;
}

std::unique_ptr<juce::XmlElement> SavedState::parseBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicNumber = 0x21324356;

    if (sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != magicNumber)
        return nullptr;

    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length < 1)
        return nullptr;

    // The text ends at the end of the block or at a zero byte, whichever comes first.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = static_cast<size_t> (std::min (length, sizeInBytes - 8));
    const auto textBytes = static_cast<int> (strnlen (text, available));

    // JUCE's XML reader trusts its text to be whole UTF-8 and reads past the end of one that
    // stops inside a character; a block whose text is not valid UTF-8 is not one of ours.
    if (! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return nullptr;

    if (! ReaderLimits::xmlIsWithin (text, static_cast<size_t> (textBytes)))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text, textBytes));
}

bool SavedState::isReadableAttributeName (const juce::String& name)
{
    // Asking the reader itself keeps the test exact, whatever characters it takes as letters.
    const auto probe = juce::parseXML ("<a " + name + "=\"0\"/>");

    return probe != nullptr
        && probe->getNumAttributes() == 1
        && probe->getAttributeName (0) == name;
}
