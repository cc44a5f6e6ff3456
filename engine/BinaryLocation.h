#pragma once

#include <juce_core/juce_core.h>

/** Where the binary that holds this code lies: the plug-in's shared object inside its bundle,
    the Standalone's executable or a test program. Helper programs are installed beside it. */
namespace BinaryLocation
{
    juce::File getSiblingFile (const juce::String& fileName);
}
