#pragma once

#include "AudioUnitTypes.h"
#include "ParameterRegistry.h"
#include "StreamFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

/**
    One instance of the plug-in as an Audio Unit host drives it: the unit owns the processor
    and turns the host's requests (initialise, render, reset, properties, parameters, class
    info) into calls on it.

    A new unit plays mono in, stereo out at 44,100 Hz in blocks of 1024 frames until the host
    initialises it. It has at most one input and one output element, fixed; the host changes
    their channel counts through stream formats while the unit is not initialised.

    The host makes its requests one at a time; only render may run on another thread than the
    rest, and it meets the processor under the processor's callback lock.
*/
class AudioUnitComponent
{
public:
    static constexpr double defaultSampleRate = 44100.0;
    static constexpr int defaultMaximumFrames = 1024;

    /** The class-info key under which the processor's state block is kept. */
    static constexpr const char* processorStateKey = "jucePluginState";

    /** Creates the processor through the plug-in's factory function and sets the unit up. */
    explicit AudioUnitComponent (const au::ComponentDescription& description);
    ~AudioUnitComponent();

    juce::AudioProcessor& getProcessor() noexcept { return *processor; }
    const au::ComponentDescription& getDescription() const noexcept { return description; }

    //==============================================================================
    // Lifecycle and audio

    /** Checks that the elements' channel counts form an offered configuration, then prepares
        the processor at the output's sample rate and the maximum frames per render. */
    au::ResultCode initialise();
    void uninitialise();
    bool isInitialised() const noexcept { return initialised; }

    /** Prepares the processor first when it is not prepared, then resets it. */
    au::ResultCode reset();

    /** Renders numFrames frames. The host gives one buffer per channel of each element, as
        many as the element's stream format has channels. */
    au::ResultCode render (const float* const* inputChannels, int numInputChannels,
                           float* const* outputChannels, int numOutputChannels, int numFrames);

    void setBypassed (bool shouldBeBypassed) noexcept { bypassed = shouldBeBypassed; }

    au::ResultCode setMaximumFramesPerRender (int frames);
    int getMaximumFramesPerRender() const noexcept { return maximumFrames; }

    double getLatencySeconds() const;
    double getTailSeconds() const;

    //==============================================================================
    // Elements, formats and channels

    int getElementCount (au::Scope scope) const;

    /** The element counts are fixed: every attempt to change them is refused. */
    au::ResultCode setElementCount (au::Scope scope, int count);

    au::ResultCode getElementName (au::Scope scope, au::Element element, juce::String& name) const;
    au::ResultCode getStreamFormat (au::Scope scope, au::Element element, StreamFormat& format) const;
    au::ResultCode setStreamFormat (au::Scope scope, au::Element element, const StreamFormat& format);

    /** The offered channel configurations, in the build's order. */
    const std::vector<au::ChannelInfo>& getSupportedChannelInfo() const;

    /** Empty: the host chooses by channel counts alone. */
    std::vector<std::uint32_t> getSupportedChannelLayoutTags (au::Scope scope, au::Element element) const;
    au::ResultCode setChannelLayout (au::Scope scope, au::Element element, const au::ChannelLayout& layout);

    //==============================================================================
    // Parameters

    /** The parameter numbers of a scope; only the global scope has parameters. */
    std::vector<au::ParameterId> getParameterList (au::Scope scope) const;
    au::ResultCode getParameterInfo (au::Scope scope, au::ParameterId id, au::ParameterInfo& info) const;
    au::ResultCode getParameter (au::Scope scope, au::ParameterId id, float& value) const;
    au::ResultCode setParameter (au::Scope scope, au::ParameterId id, float value);
    au::ResultCode getParameterValueText (au::ParameterId id, float value, juce::String& text) const;

    //==============================================================================
    // Class info, presets, MIDI

    /** The unit's own entries, then the processor's state block when it is not empty. */
    au::ClassInfo saveClassInfo();

    /** Restores the unit's own entries; only when they are good does a non-empty processor
        state block reach the processor. */
    au::ResultCode restoreClassInfo (const au::ClassInfo& classInfo);

    std::vector<au::FactoryPreset> getFactoryPresets() const;
    au::ResultCode choosePreset (int presetNumber);
    const juce::String& getPresentPresetName() const noexcept { return presentPresetName; }

    /** The plug-in takes no MIDI: both are refused. */
    au::ResultCode sendMidiEvent (std::uint32_t status, std::uint32_t data1, std::uint32_t data2, std::uint32_t offsetFrames);
    au::ResultCode sendSysEx (const std::uint8_t* data, std::size_t size);

private:
    friend struct AudioUnitComponentTestAccess; // lets tests put an element into a state no request reaches

    struct UnitElement
    {
        StreamFormat format;
        juce::String name;
    };

    void setUp();
    const UnitElement* findElement (au::Scope scope, au::Element element, au::ResultCode& error) const;
    bool layoutAccepted (bool isInput, int channels) const;
    bool applyChannelCounts (int inputChannels, int outputChannels);
    void prepare();
    double getRenderSampleRate() const;
    static int channelsOf (const std::optional<UnitElement>& element);

    const au::ComponentDescription description;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::optional<ParameterRegistry> parameters;
    std::optional<UnitElement> inputElement;
    std::optional<UnitElement> outputElement;
    juce::String presentPresetName { "Untitled" };
    int maximumFrames = defaultMaximumFrames;
    bool initialised = false;
    bool prepared = false;
    bool bypassed = false;
    juce::AudioBuffer<float> renderBuffer;
    juce::MidiBuffer midiEvents;

    JUCE_DECLARE_NON_COPYABLE (AudioUnitComponent)
};
