#pragma once

#include "ChannelValueMap.h"

#include <juce_core/juce_core.h>

/** The script texts that call the editor page's functions. Each calls its function only when
    the page defines it. */
namespace PageScripts
{
    /** A text made safe between single quotes: backslashes doubled, line feeds as \n, carriage
        returns removed, single quotes escaped. */
    juce::String escape (const juce::String& text);

    /** restoreSessionFromHost with the knob list and the channel values as JSON, both Base64. */
    juce::String restoreSession (const juce::String& uiJson, const ChannelValueMap& channelValues);

    /** updateKnobFromHost with a channel and its value (at most six significant digits). */
    juce::String updateKnob (const juce::String& channel, float value);

    /** handleBridgeStatus: "Compilation Success", or the failed compile's log. */
    juce::String bridgeStatus (bool succeeded, const juce::String& compileLog);

    /** updateMeters with both peaks, three decimals each. */
    juce::String updateMeters (float left, float right);
}
