#include "PluginProcessor.h"

// The plug-in formats create the processor through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrindlewaverAudioProcessor();
}
