#include "PageScripts.h"

namespace
{
    juce::String toBase64 (const juce::String& text)
    {
        return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    juce::String channelValuesJson (const ChannelValueMap& channelValues)
    {
        auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());

        for (const auto& [name, value] : channelValues)
            object->setProperty (name, value);

        return juce::JSON::toString (juce::var (object.get()));
    }
}

namespace PageScripts
{
    juce::String escape (const juce::String& text)
    {
        return text.replace ("\\", "\\\\")
                   .replace ("\n", "\\n")
                   .removeCharacters ("\r")
                   .replace ("'", "\\'");
    }

    juce::String restoreSession (const juce::String& uiJson, const ChannelValueMap& channelValues)
    {
        return "if(typeof restoreSessionFromHost === 'function') { restoreSessionFromHost('"
             + toBase64 (uiJson) + "', '" + toBase64 (channelValuesJson (channelValues)) + "'); }";
    }

    juce::String updateKnob (const juce::String& channel, float value)
    {
        return "if(typeof updateKnobFromHost === 'function') { updateKnobFromHost('"
             + escape (channel) + "', " + juce::String (value) + "); }";
    }

    juce::String bridgeStatus (bool succeeded, const juce::String& compileLog)
    {
        if (succeeded)
            return "if(typeof handleBridgeStatus === 'function') { handleBridgeStatus(true, 'Compilation Success'); }";

        return "if(typeof handleBridgeStatus === 'function') { handleBridgeStatus(false, '" + escape (compileLog) + "'); }";
    }

    juce::String updateMeters (float left, float right)
    {
        return "if(typeof updateMeters === 'function') { updateMeters(" + juce::String (left, 3) + ", "
             + juce::String (right, 3) + "); }";
    }
}
