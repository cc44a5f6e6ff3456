/*
 * Hosts one processor as an Audio Unit for the tests. It creates the processor through the
 * plug-in's factory function, enables its buses and records one element per direction, with a
 * float format and the bus name. A stream format change is checked against the offered
 * configurations and the processor's layout support, and is refused once the unit is initialised.
 * Initialise applies the element channel counts to the buses and prepares the processor at the
 * output rate. Render copies the host inputs into one in-place buffer, runs the processor under
 * its callback lock and copies the output channels back.
 */
#include "AudioUnitComponent.h"

#include "ChannelConfigurations.h"
#include "ClassInfoEntries.h"

#include <algorithm>

namespace
{
    // The host's text buffers hold any length; the limit only has to be generous.
    constexpr int maximumTextLength = 1024;

    // Only input and output have elements; for the global scope findElement reports invalidScope.
    bool isElementScope (au::Scope scope) { return scope == au::Scope::input || scope == au::Scope::output; }
}

AudioUnitComponent::AudioUnitComponent (const au::ComponentDescription& descriptionToUse)
    : description (descriptionToUse),
      processor (createPluginFilter()) // the factory function every plug-in format creates its processor with
{
    setUp();
}

AudioUnitComponent::~AudioUnitComponent()
{
    // Releases the processor's resources only if the unit is still initialised; otherwise it does
    // nothing.
    uninitialise();
}

void AudioUnitComponent::setUp()
{
    // The processor declares its buses disabled; the unit plays through all of them.
    processor->enableAllBuses();

    // The first offered configuration is the one a new unit plays: mono in and stereo out, as the
    // set-up test expects.
    const auto& firstConfiguration = ChannelConfigurations::preferred().front();

    // Also disables every bus after the first of each direction.
    processor->setPlayConfigDetails (firstConfiguration.inputChannels, firstConfiguration.outputChannels,
                                     defaultSampleRate, defaultMaximumFrames);

    parameters.emplace (*processor);

    // One element per direction at most, named after its bus.
    for (const auto isInput : { true, false })
    {
        auto& element = isInput ? inputElement : outputElement;

        // A direction with no bus gets no element, so its element count is zero and initialise and
        // render count its channels as zero.
        if (const auto* bus = processor->getBus (isInput, 0))
            element = UnitElement { StreamFormat::floatNonInterleaved (defaultSampleRate, bus->getNumberOfChannels()),
                                    bus->getName() };
    }
}

//==============================================================================
au::ResultCode AudioUnitComponent::initialise()
{
    // A second initialise returns at once and does not check the formats again.
    if (initialised)
        return au::noError;

    const auto inputs = channelsOf (inputElement);
    const auto outputs = channelsOf (outputElement);

    // The offered-configuration check runs first, so a combination that is not offered never
    // reaches the processor's layout. For mono in and stereo out the counts are 1 and 2.
    if (! ChannelConfigurations::contains (inputs, outputs) || ! applyChannelCounts (inputs, outputs))
        return au::formatNotSupported;

    prepare();
    initialised = true;
    return au::noError;
}

void AudioUnitComponent::uninitialise()
{
    if (! initialised)
        return;

    // Clearing prepared as well makes the next reset prepare the processor again before resetting
    // it.
    initialised = false;
    prepared = false;
    processor->releaseResources();
}

au::ResultCode AudioUnitComponent::reset()
{
    // A reset before initialise still prepares the processor, at the output rate and the present
    // maximum frames.
    if (! prepared)
        prepare();

    processor->reset();
    return au::noError;
}

bool AudioUnitComponent::applyChannelCounts (int inputChannels, int outputChannels)
{
    // Starts from the processor's present layout, so buses after the first keep their sets; only
    // the first bus of each direction gets the canonical set for its count.
    auto layout = processor->getBusesLayout();

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (inputChannels);

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (outputChannels);

    return processor->setBusesLayout (layout);
}

void AudioUnitComponent::prepare()
{
    const auto sampleRate = getRenderSampleRate();
    // The buffer is processed in place, so it needs the larger of the two channel counts: 2 for
    // mono in and stereo out.
    const auto channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());

    processor->setRateAndBufferSizeDetails (sampleRate, maximumFrames);
    renderBuffer.setSize (channels, maximumFrames);
    processor->prepareToPlay (sampleRate, maximumFrames);
    prepared = true;
}

double AudioUnitComponent::getRenderSampleRate() const
{
    // Without an output element the processor is prepared at the default 44,100 Hz.
    return outputElement.has_value() ? outputElement->format.sampleRate : defaultSampleRate;
}

au::ResultCode AudioUnitComponent::render (const float* const* inputChannels, int numInputChannels,
                                           float* const* outputChannels, int numOutputChannels, int numFrames)
{
    if (! initialised)
        return au::uninitialised;

    if (numFrames > maximumFrames)
        return au::tooManyFramesToProcess;

    // Each element needs exactly as many host buffers as its format has channels; for a mono
    // input, zero and two buffers are both refused.
    if (numFrames < 0 || numInputChannels != channelsOf (inputElement) || numOutputChannels != channelsOf (outputElement))
        return au::formatNotSupported;

    const auto channels = renderBuffer.getNumChannels();

    // The processor works in place on one buffer with room for every input and output channel.
    for (int channel = 0; channel < channels; ++channel)
    {
        // Channels beyond the inputs are cleared, so with mono in and stereo out, channel 1 starts
        // silent in every block.
        if (channel < numInputChannels)
            renderBuffer.copyFrom (channel, 0, inputChannels[channel], numFrames);
        else
            renderBuffer.clear (channel, 0, numFrames);
    }

    // The block refers to the render buffer's channel data, cut to numFrames, so processing writes
    // straight into renderBuffer.
    juce::AudioBuffer<float> block (renderBuffer.getArrayOfWritePointers(), channels, numFrames);

    {
        const juce::ScopedLock callbackHold (processor->getCallbackLock());

        // Suspension is checked before bypass, so a suspended unit renders silence whether or not
        // it is bypassed, and still returns noError.
        if (processor->isSuspended())
            block.clear();
        else if (bypassed)
            processor->processBlockBypassed (block, midiEvents);
        else
            processor->processBlock (block, midiEvents);
    }

    // Cleared after each block, so events the processor leaves in the buffer do not reach the next
    // block.
    midiEvents.clear();

    // The outputs are the first channels of the block. With bypass and a mono input this puts the
    // input on the left and silence on the right.
    for (int channel = 0; channel < numOutputChannels; ++channel)
        juce::FloatVectorOperations::copy (outputChannels[channel], block.getReadPointer (channel), numFrames);

    return au::noError;
}

au::ResultCode AudioUnitComponent::setMaximumFramesPerRender (int frames)
{
    if (frames <= 0)
        return au::invalidPropertyValue;

    // Asking for the present value succeeds even while initialised, since nothing changes.
    if (frames == maximumFrames)
        return au::noError;

    // The render buffer is sized for it when the unit initialises.
    if (initialised)
        return au::propertyNotWritable;

    maximumFrames = frames;
    return au::noError;
}

double AudioUnitComponent::getLatencySeconds() const
{
    const auto sampleRate = processor->getSampleRate();
    // Latency in samples over the processor's rate: 441 samples at 44,100 Hz gives 0.01 s. A rate
    // of zero or less gives 0 rather than a division by it.
    return sampleRate > 0.0 ? processor->getLatencySamples() / sampleRate : 0.0;
}

double AudioUnitComponent::getTailSeconds() const
{
    return processor->getTailLengthSeconds();
}

//==============================================================================
int AudioUnitComponent::channelsOf (const std::optional<UnitElement>& element)
{
    return element.has_value() ? element->format.getNumChannels() : 0;
}

int AudioUnitComponent::getElementCount (au::Scope scope) const
{
    switch (scope)
    {
        case au::Scope::global: return 1;
        case au::Scope::input: return inputElement.has_value() ? 1 : 0;
        case au::Scope::output: return outputElement.has_value() ? 1 : 0;
    }

    return 0;
}

au::ResultCode AudioUnitComponent::setElementCount (au::Scope, int)
{
    return au::propertyNotWritable;
}

const AudioUnitComponent::UnitElement* AudioUnitComponent::findElement (au::Scope scope, au::Element element,
                                                                        au::ResultCode& error) const
{
    if (! isElementScope (scope))
    {
        error = au::invalidScope;
        return nullptr;
    }

    const auto& candidate = scope == au::Scope::input ? inputElement : outputElement;

    // Only element 0 exists in each direction; any other number, or a direction without an
    // element, gives invalidElement.
    if (element != 0 || ! candidate.has_value())
    {
        error = au::invalidElement;
        return nullptr;
    }

    error = au::noError;
    return &*candidate;
}

au::ResultCode AudioUnitComponent::getElementName (au::Scope scope, au::Element element, juce::String& name) const
{
    auto result = au::noError;

    if (const auto* found = findElement (scope, element, result))
        name = found->name;

    return result;
}

au::ResultCode AudioUnitComponent::getStreamFormat (au::Scope scope, au::Element element, StreamFormat& format) const
{
    auto result = au::noError;

    if (const auto* found = findElement (scope, element, result))
        format = found->format;

    return result;
}

bool AudioUnitComponent::layoutAccepted (bool isInput, int channels) const
{
    // Tries the channel count on a copy of the layout, so asking leaves the processor's buses
    // unchanged.
    auto layout = processor->getBusesLayout();
    auto& buses = isInput ? layout.inputBuses : layout.outputBuses;

    if (buses.isEmpty())
        return false;

    buses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
    return processor->checkBusesLayoutSupported (layout);
}

au::ResultCode AudioUnitComponent::setStreamFormat (au::Scope scope, au::Element element, const StreamFormat& format)
{
    auto result = au::noError;
    const auto* found = findElement (scope, element, result);

    if (found == nullptr)
        return result;

    const auto isInput = scope == au::Scope::input;
    const auto channels = format.getNumChannels();

    // A format is checked in full before it is compared with the present one, so an unsupported
    // format is refused even while initialised.
    if (! format.isRenderable()
        || ! ChannelConfigurations::offersChannelCount (isInput, channels)
        || ! layoutAccepted (isInput, channels))
        return au::formatNotSupported;

    // Comparison and storage use the normalised form, so a format that normalises to the present
    // one succeeds even while initialised.
    const auto accepted = format.normalised();

    if (accepted == found->format)
        return au::noError;

    // The processor was prepared for the present formats.
    if (initialised)
        return au::propertyNotWritable;

    // The bus changes before the element does, so a refusal here leaves the element's format as it
    // was.
    if (! processor->setChannelLayoutOfBus (isInput, 0, juce::AudioChannelSet::canonicalChannelSet (channels)))
        return au::formatNotSupported;

    (isInput ? inputElement : outputElement)->format = accepted;
    return au::noError;
}

const std::vector<au::ChannelInfo>& AudioUnitComponent::getSupportedChannelInfo() const
{
    return ChannelConfigurations::preferred();
}

std::vector<std::uint32_t> AudioUnitComponent::getSupportedChannelLayoutTags (au::Scope, au::Element) const
{
    return {};
}

au::ResultCode AudioUnitComponent::setChannelLayout (au::Scope scope, au::Element element, const au::ChannelLayout&)
{
    auto result = au::noError;

    // A bad scope or element is reported first; a valid one is still refused, since layouts cannot
    // be set.
    if (findElement (scope, element, result) == nullptr)
        return result;

    return au::propertyNotWritable;
}

//==============================================================================
std::vector<au::ParameterId> AudioUnitComponent::getParameterList (au::Scope scope) const
{
    if (scope != au::Scope::global)
        return {};

    return parameters->getIds();
}

au::ResultCode AudioUnitComponent::getParameterInfo (au::Scope scope, au::ParameterId id, au::ParameterInfo& info) const
{
    const auto* parameter = scope == au::Scope::global ? parameters->find (id) : nullptr;

    if (parameter == nullptr)
        return au::invalidParameter;

    // The info is built on each query, so a newly mapped knob's name shows at the next request.
    info = ParameterRegistry::describe (*parameter);
    return au::noError;
}

au::ResultCode AudioUnitComponent::getParameter (au::Scope scope, au::ParameterId id, float& value) const
{
    const auto* parameter = scope == au::Scope::global ? parameters->find (id) : nullptr;

    if (parameter == nullptr)
        return au::invalidParameter;

    value = parameter->getValue();
    return au::noError;
}

au::ResultCode AudioUnitComponent::setParameter (au::Scope scope, au::ParameterId id, float value)
{
    auto* parameter = scope == au::Scope::global ? parameters->find (id) : nullptr;

    if (parameter == nullptr)
        return au::invalidParameter;

    // The host told us the value; only a change goes back out to its listeners.
    if (! juce::approximatelyEqual (parameter->getValue(), value))
        parameter->setValueNotifyingHost (value);

    return au::noError;
}

au::ResultCode AudioUnitComponent::getParameterValueText (au::ParameterId id, float value, juce::String& text) const
{
    const auto* parameter = parameters->find (id);

    if (parameter == nullptr)
        return au::invalidParameter;

    // The parameter renders the value itself: with a 0 to 2 knob, 0.25 gives "0.50".
    text = parameter->getText (value, maximumTextLength);
    return au::noError;
}

//==============================================================================
au::ClassInfo AudioUnitComponent::saveClassInfo()
{
    au::ClassInfo classInfo;
    ClassInfoEntries::write (classInfo, description, presentPresetName, parameters->writeValues());

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    // An empty processor state adds no key, so restoring that class info leaves the processor
    // alone.
    if (state.getSize() > 0)
        classInfo[processorStateKey] = std::move (state);

    return classInfo;
}

au::ResultCode AudioUnitComponent::restoreClassInfo (const au::ClassInfo& classInfo)
{
    // The processor's state brings its parameters back itself; restoring the unit's copy of
    // the values as well would move them twice, the second time to stale values.
    auto ownEntries = classInfo;
    ownEntries.erase (ClassInfoEntries::dataKey);

    // A bad entry returns before the processor state is read, so the processor is left unchanged.
    if (const auto result = ClassInfoEntries::read (ownEntries, description, presentPresetName); result != au::noError)
        return result;

    if (const auto found = classInfo.find (processorStateKey); found != classInfo.end())
        if (const auto* state = found->second.getBinaryData(); state != nullptr && state->getSize() > 0)
            processor->setStateInformation (state->getData(), static_cast<int> (state->getSize()));

    return au::noError;
}

std::vector<au::FactoryPreset> AudioUnitComponent::getFactoryPresets() const
{
    std::vector<au::FactoryPreset> presets;

    for (int program = 0; program < processor->getNumPrograms(); ++program)
        presets.push_back ({ program, processor->getProgramName (program) });

    return presets;
}

au::ResultCode AudioUnitComponent::choosePreset (int presetNumber)
{
    // Negative numbers and numbers past the last program are refused, so a processor with no
    // programs refuses every number.
    if (presetNumber < 0 || presetNumber >= processor->getNumPrograms())
        return au::invalidProperty;

    processor->setCurrentProgram (presetNumber);
    // The preset name comes from the processor's program name, and saveClassInfo writes it into
    // the class info.
    presentPresetName = processor->getProgramName (presetNumber);
    return au::noError;
}

au::ResultCode AudioUnitComponent::sendMidiEvent (std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return au::propertyNotInUse;
}

au::ResultCode AudioUnitComponent::sendSysEx (const std::uint8_t*, std::size_t)
{
    return au::propertyNotInUse;
}
