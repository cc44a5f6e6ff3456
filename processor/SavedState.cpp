#include "SavedState.h"

#include "ReaderLimits.h"
#include "Utf8Base64.h"
#include "ValidUtf8.h"

namespace
{
    constexpr const char* rootTag = "BRINDLEWAVER_STATE";
    constexpr const char* paramsTag = "PARAMS";
    constexpr const char* namedParamsTag = "NAMED_PARAMS";
    constexpr const char* namedParamTag = "PARAM";

    /** Decodes as far as the text is valid Base64; the whole groups before a fault count. */
    std::optional<juce::String> decodeAttribute (const juce::XmlElement& root, const char* name)
    {
        const auto encoded = root.getStringAttribute (name);

        if (encoded.isEmpty())
            return std::nullopt;

        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, encoded);
        return makeValidUtf8 (juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getDataSize())));
    }

    /** A name made by character references can hold ill-formed UTF-8. */
    void addValue (std::vector<std::pair<juce::String, double>>& values, const juce::String& name, const juce::String& text)
    {
        if (ReaderLimits::numberIsWithin (text.getCharPointer()))
            values.emplace_back (makeValidUtf8 (name), text.getDoubleValue());
    }

    bool isAsciiLetter (juce::juce_wchar c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    bool isAsciiDigit (juce::juce_wchar c) noexcept
    {
        return c >= '0' && c <= '9';
    }
}

std::unique_ptr<juce::XmlElement> SavedState::toXml (const juce::String& code, const juce::String& uiJson,
                                                     const ChannelValueMap& channelValues)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("csdCode64", utf8ToBase64 (code));
    root->setAttribute ("uiJson64", utf8ToBase64 (uiJson));

    auto* params = root->createNewChildElement (paramsTag);
    juce::XmlElement* namedParams = nullptr;

    for (const auto& [name, value] : channelValues)
    {
        if (isPortableAttributeName (name))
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
    state.plainCode = makeValidUtf8 (root->getStringAttribute ("csdCode"));
    state.plainUiJson = makeValidUtf8 (root->getStringAttribute ("uiJson"));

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

bool SavedState::isPortableAttributeName (const juce::String& name)
{
    // The XML reader's own test takes letters beyond ASCII by the C library's locale: a name
    // that one process writes another may refuse, losing the whole state. Names of plain ASCII
    // read the same everywhere, and are valid XML names for other readers too.
    if (name.isEmpty() || isAsciiDigit (name[0]) || name[0] == '-' || name[0] == '.')
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (! (isAsciiLetter (c) || isAsciiDigit (c) || c == '_' || c == ':' || c == '.' || c == '-'))
            return false;
    }

    return true;
}
