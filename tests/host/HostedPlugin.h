#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

/** A host's view of the plug-in: the VST3 bundle from the build tree, loaded by JUCE's VST3
    hosting. Every call belongs on the message thread, as in a real host. */
namespace hosttest
{
    /** The bundle's description as the host's plug-in scan finds it. */
    juce::PluginDescription describeBundle();

    /** A new instance of the plug-in from the bundle; null, with the host's error recorded as a
        test failure, when it cannot be made. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance();

    /** Runs the host's message loop until the condition holds or the time is up; returns
        whether it holds. The plug-in's notices to the host (parameter names, latency) arrive
        only while the loop runs. */
    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Runs the host's message loop for a while, for notices that may or may not come. */
    void pumpMessagesFor (int milliseconds);

    //==============================================================================
    /** The plug-in's own state block: magic number, length field, text and a zero byte. The
        length field is the text's size unless given. */
    juce::MemoryBlock pluginStateBlock (const juce::String& xmlText, std::optional<juce::uint32> lengthField = {});

    /** A host state for JUCE's VST3 hosting that hands the given bytes to the plug-in's
        component as its state, as a host restoring a project does. */
    juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& componentState);

    /** The bytes that the plug-in's component gave for its state inside a host state. */
    juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostState);

    juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin);
    void restoreState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& hostState);

    //==============================================================================
    /** The plug-in's own parameters: all but the bypass that JUCE's VST3 client adds. */
    juce::Array<juce::AudioProcessorParameter*> slotParameters (juce::AudioPluginInstance& plugin);

    juce::StringArray slotNames (juce::AudioPluginInstance& plugin);

    /** Sets the bus layout (the given input, stereo output), the rate and the block size, then
        prepares the plug-in to play; false when the plug-in refuses the layout. */
    bool prepare (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& input,
                  double sampleRate, int blockSize);

    /** Runs the input through the plug-in block by block, as a host's audio callback does. */
    juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                     int blockSize);
}
