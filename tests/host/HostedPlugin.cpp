/*
 * Test helpers that load the plug-in's VST3 bundle through JUCE's VST3 hosting and drive it as a
 * host does: describe and create an instance, run the message loop, build and unpack state, list
 * parameters, prepare a layout and render audio. State travels in two wrappers. pluginStateBlock
 * builds the plug-in's own binary block, hostStateHolding puts that block into the XML that JUCE's
 * hosting stores, and componentStateIn takes it back out. The tests call these in order:
 * createInstance, restoreState, message pumping, then prepare and render.
 */
#include "HostedPlugin.h"

#include "support/Polling.h"

#include <gtest/gtest.h>

namespace hosttest
{
    namespace
    {
        // Written as the first four bytes of every block built here; flipping one bit of it gives
        // a block that is wrong in its magic alone.
        constexpr juce::uint32 pluginStateMagic = 0x21324356;

        // JUCE's VST3 hosting keeps the component's state as Base64 text under this element.
        constexpr const char* hostStateTag = "VST3PluginState";
        // The child whose text is the component's own state; componentStateIn reads only this
        // child.
        constexpr const char* componentStateTag = "IComponent";
    }

    juce::PluginDescription describeBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, BRINDLEWAVER_VST3_BUNDLE);

        if (found.size() != 1)
        {
            ADD_FAILURE() << "expected one plug-in in " << BRINDLEWAVER_VST3_BUNDLE << ", found " << found.size();
            // Returns an empty description so the caller still gets a value; the failure is
            // already recorded.
            return {};
        }

        return *found.getFirst();
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::VST3PluginFormat format;
        juce::String error;
        // 48000 Hz and 512 frames are only the starting rate and block size; prepare sets the ones
        // a test plays at.
        auto instance = format.createInstanceFromDescription (describeBundle(), 48000.0, 512, error);

        if (instance == nullptr)
            ADD_FAILURE() << "the host could not create the plug-in: " << error;

        return instance;
    }

    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        // Between checks of the condition the message loop runs in 10 ms slices, so notices posted
        // to the message thread are delivered while the condition is polled.
        return Polling::waitUntil (condition, timeoutMs, [] {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        });
    }

    void pumpMessagesFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    //==============================================================================
    juce::MemoryBlock pluginStateBlock (const juce::String& xmlText, std::optional<juce::uint32> lengthField)
    {
        // Counts bytes rather than characters, because the text is written as UTF-8 and the length
        // field must match the bytes that follow it.
        const auto textBytes = xmlText.getNumBytesAsUTF8();

        juce::MemoryOutputStream out;
        // OutputStream::writeInt writes little-endian, so the magic's low byte is the first byte
        // of the block.
        out.writeInt (static_cast<int> (pluginStateMagic));
        // A given length lets a test write a field that disagrees with the text: 0, or 0xfffffff0,
        // which is -16 when read back as a signed int.
        out.writeInt (static_cast<int> (lengthField.value_or (static_cast<juce::uint32> (textBytes))));
        out.write (xmlText.toRawUTF8(), textBytes);
        // The trailing zero is not counted in the default length: for the text "abc" the block is
        // 4 + 4 + 3 + 1 = 12 bytes, with length field 3.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& componentState)
    {
        juce::XmlElement state (hostStateTag);
        // Uses MemoryBlock's own Base64 form, which fromBase64Encoding in componentStateIn reads
        // back.
        state.createNewChildElement (componentStateTag)->addTextElement (componentState.toBase64Encoding());

        juce::MemoryBlock hostState;
        // Wraps the XML in JUCE's binary state format, the form getXmlFromBinary unpacks.
        juce::AudioProcessor::copyXmlToBinary (state, hostState);
        return hostState;
    }

    juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock componentState;

        // If any step fails (the bytes are not JUCE's binary XML, or there is no component child),
        // the result stays empty instead of failing the test.
        if (const auto state = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
            if (const auto* component = state->getChildByName (componentStateTag))
                componentState.fromBase64Encoding (component->getAllSubText());

        return componentState;
    }

    juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        return hostState;
    }

    void restoreState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& hostState)
    {
        plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    }

    //==============================================================================
    juce::Array<juce::AudioProcessorParameter*> slotParameters (juce::AudioPluginInstance& plugin)
    {
        auto parameters = plugin.getParameters();
        // When the plug-in has no bypass, the null pointer matches no entry and the list stays
        // whole.
        parameters.removeFirstMatchingValue (plugin.getBypassParameter());
        return parameters;
    }

    juce::StringArray slotNames (juce::AudioPluginInstance& plugin)
    {
        juce::StringArray names;

        for (const auto* parameter : slotParameters (plugin))
            names.add (parameter->getName (128));

        return names;
    }

    bool prepare (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& input, double sampleRate, int blockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());

        // A refused layout returns before the rate is set or prepareToPlay is called, so the
        // plug-in stays unprepared.
        if (! plugin.setBusesLayout (layout))
            return false;

        plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin.prepareToPlay (sampleRate, blockSize);
        return true;
    }

    juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, int blockSize)
    {
        const auto frames = input.getNumSamples();
        // processBlock works in place, so the buffer must be as wide as the larger side; a
        // mono-in, stereo-out plug-in still gets two channels.
        const auto channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> output (channels, frames);
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < frames; start += blockSize)
        {
            const auto length = std::min (blockSize, frames - start);
            // Keeps the allocation for a short last block: for example, 1000 frames in blocks of
            // 512 gives 512 and then 488.
            block.setSize (channels, length, false, false, true);
            // Cleared on each pass, so channels the input does not fill, and anything left from
            // the previous block, start at zero.
            block.clear();

            // Copies only the channels that both the plug-in and the input have.
            for (int channel = 0; channel < std::min (plugin.getTotalNumInputChannels(), input.getNumChannels()); ++channel)
                block.copyFrom (channel, 0, input, channel, start, length);

            // No MIDI is sent; the same empty buffer goes with every block.
            plugin.processBlock (block, midi);

            for (int channel = 0; channel < channels; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }
}
