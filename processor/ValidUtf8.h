#pragma once

#include <juce_core/juce_core.h>

/** The text itself when its bytes are well-formed UTF-8; otherwise a copy in which every
    ill-formed stretch (a stray or missing continuation byte, an overlong form, a surrogate, a
    code point above U+10FFFF) is replaced by U+FFFD, one for each maximal such stretch as
    Unicode recommends. juce::String keeps whatever bytes it is given but counts and compares
    them by the characters it decodes, so ill-formed bytes would not survive being saved. */
juce::String makeValidUtf8 (const juce::String& text);
