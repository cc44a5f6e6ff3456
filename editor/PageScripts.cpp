#include "PageScripts.h"

#include "Utf8Base64.h"

#include <cmath>

namespace
{
    /** Non-finite numbers have no literal in JSON or in script text: the page gets 0 instead. */
    double finiteOrZero (double value)
    {
        return std::isfinite (value) ? value : 0.0;
    }

    /** The framework's JSON writer escapes U+0007 as \a, which JSON.parse rejects; every other
        escape it writes is standard. Every backslash in its output starts an escape, so
        looking at the letter after each backslash finds them all. */
    juce::String withStandardEscapes (const juce::String& json)
    {
        if (! json.containsChar ('\\'))
            return json;

        const auto* bytes = json.toRawUTF8();
        const auto size = json.getNumBytesAsUTF8();
        juce::MemoryOutputStream out (size + 16);
        size_t runStart = 0;

        for (size_t i = 0; i < size; ++i)
        {
            if (bytes[i] != '\\')
                continue;

            if (i + 1 < size && bytes[i + 1] == 'a')
            {
                out.write (bytes + runStart, i - runStart);
                out << "\\u0007";
                runStart = i + 2;
            }

            ++i; // the escaped character
        }

        out.write (bytes + runStart, size - runStart);
        return out.toUTF8();
    }

    /** A page that has not defined the function yet (still loading, or another page) must not
        throw. */
    juce::String callIfDefined (const char* function, const juce::String& arguments)
    {
        return juce::String ("if(typeof ") + function + " === 'function') { " + function + "(" + arguments + "); }";
    }

    juce::String channelValuesJson (const ChannelValueMap& channelValues)
    {
        auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());

        for (const auto& [name, value] : channelValues)
            object->setProperty (name, finiteOrZero (value));

        return withStandardEscapes (juce::JSON::toString (juce::var (object.get())));
    }
}

namespace PageScripts
{
    juce::String escape (const juce::String& text)
    {
        // One pass over the UTF-8 bytes (every character escaped here is ASCII, and no byte of a
        // longer character is), copying the runs between them: compile logs run to megabytes.
        const auto* bytes = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        juce::MemoryOutputStream out (size + size / 8 + 16);
        size_t runStart = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const char* replacement = nullptr;

            switch (bytes[i])
            {
                case '\\': replacement = "\\\\"; break;
                case '\n': replacement = "\\n"; break;
                case '\r': replacement = ""; break;
                case '\'': replacement = "\\'"; break;
                default: continue;
            }

            out.write (bytes + runStart, i - runStart);
            out << replacement;
            runStart = i + 1;
        }

        out.write (bytes + runStart, size - runStart);
        return out.toUTF8();
    }

    juce::String restoreSession (const juce::String& uiJson, const ChannelValueMap& channelValues)
    {
        return callIfDefined ("restoreSessionFromHost",
                              "'" + utf8ToBase64 (uiJson) + "', '" + utf8ToBase64 (channelValuesJson (channelValues)) + "'");
    }

    juce::String updateKnob (const juce::String& channel, float value)
    {
        return callIfDefined ("updateKnobFromHost", "'" + escape (channel) + "', " + juce::String ((float) finiteOrZero (value)));
    }

    juce::String bridgeStatus (bool succeeded, const juce::String& compileLog)
    {
        if (succeeded)
            return callIfDefined ("handleBridgeStatus", "true, 'Compilation Success'");

        return callIfDefined ("handleBridgeStatus", "false, '" + escape (compileLog) + "'");
    }

    juce::String updateMeters (float left, float right)
    {
        return callIfDefined ("updateMeters", juce::String ((float) finiteOrZero (left), 3) + ", "
                                                  + juce::String ((float) finiteOrZero (right), 3));
    }
}
