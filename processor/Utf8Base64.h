#pragma once

#include <juce_core/juce_core.h>

/** The text's UTF-8 bytes, without a terminating zero, in Base64: how saved state and the
    page's scripts carry texts that may hold any character. */
inline juce::String utf8ToBase64 (const juce::String& text)
{
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
