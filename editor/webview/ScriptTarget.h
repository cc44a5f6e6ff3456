#pragma once

#include <juce_core/juce_core.h>

/** Where the bridge's scripts run: the editor page in the web view. */
class ScriptTarget
{
public:
    virtual ~ScriptTarget() = default;

    /** Runs the script in the page; its result is not read. */
    virtual void evaluateJavascript (const juce::String& script) = 0;
};
