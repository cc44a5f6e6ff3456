#include "PluginProcessor.h"

#include "CompileCheck.h"
#include "DynamicParameter.h"
#include "KnobList.h"
#include "PluginEditor.h"
#include "SavedState.h"
#include "SlotMath.h"

#include <cmath>

namespace
{
    constexpr double sampleRateTolerance = 1.0;
}

BrindlewaverAudioProcessor::BrindlewaverAudioProcessor()
    // Both buses are on by default: a host that keeps the plug-in's default layout then gets
    // stereo in and out. The Audio Unit client applies its own channel configurations instead.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    paramUpdateQueue.resize (pageQueueSize);
    automationMaps.reserve (numSlots);

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto parameter = std::make_unique<DynamicParameter> (*this, slot, "slot_" + juce::String (slot));
        dynamicParams.add (parameter.get());
        addParameter (parameter.release());
        automationMaps.push_back ({});
    }
}

BrindlewaverAudioProcessor::~BrindlewaverAudioProcessor()
{
    const juce::ScopedLock engineHold (engineLock);
    const juce::ScopedLock dataHold (dataLock);
    csoundEngine.reset();
}

//==============================================================================
bool BrindlewaverAudioProcessor::updateCsoundCode (const juce::String& code)
{
    return startEngine (code, getSampleRate(), getBlockSize(), {});
}

bool BrindlewaverAudioProcessor::startEngine (const juce::String& code, double rate, int blockFrames,
                                              const ChannelValueList& restoredValues)
{
    // Csound takes its whole process down on some plain mistakes, or never comes back: the code
    // reaches this process only once it compiled and started in a process of its own.
    const auto check = CompileCheck::run (code, rate, blockFrames);

    const auto fromUtf8 = [] (const std::string& text) { return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())); };

    if (! check.passed)
    {
        publishCompileResult (false, fromUtf8 (check.log));
        return false;
    }

    auto engine = std::make_unique<CsoundEngine> (rate);
    const auto started = engine->compileAndStart (code);
    publishCompileResult (started, fromUtf8 (engine->getMessageLog()));

    if (! started)
        return false;

    // The code's first period runs the init pass of its first events, which for heavy code
    // takes far longer than a host block: it runs here, before the render thread has the
    // engine, on silent input and with the channel values that the code would find at that
    // moment (those of a state being restored included).
    {
        const juce::ScopedLock dataHold (dataLock);
        writeChannelValues (*engine, restoredValues);
    }

    engine->performFirstPeriod();
    std::unique_ptr<CsoundEngine> replaced;

    {
        const juce::ScopedLock engineHold (engineLock);
        const juce::ScopedLock dataHold (dataLock);

        // Values recorded while the first period ran reach the new engine before it plays;
        // values recorded later go straight into it, since their writers hold dataLock too.
        writeChannelValues (*engine, restoredValues);
        replaced = std::exchange (csoundEngine, std::move (engine));

        // The saved code is always the code that plays, or code that never compiled at all.
        currentCsdCode = code;
    }

    // Csound takes a while to stop: do it with no lock held, so the audio keeps running.
    replaced.reset();
    return true;
}

void BrindlewaverAudioProcessor::writeChannelValues (CsoundEngine& engine, const ChannelValueList& restoredValues)
{
    for (const auto& [channel, value] : lastChannelValues)
        engine.setControlChannel (channel, value);

    // A restore records these only once its engine plays; they win over what was recorded.
    for (const auto& [channel, value] : restoredValues)
        if (SlotMath::fitsFloat (value))
            engine.setControlChannel (channel, value);
}

void BrindlewaverAudioProcessor::publishCompileResult (bool succeeded, const juce::String& log)
{
    const juce::ScopedLock statusHold (statusLock);
    lastCompileSucceeded = succeeded;
    lastCompileLog = log;
    compileResultPending = true;
}

void BrindlewaverAudioProcessor::stopEngine()
{
    std::unique_ptr<CsoundEngine> removed;

    {
        const juce::ScopedLock engineHold (engineLock);
        const juce::ScopedLock dataHold (dataLock);
        removed = std::move (csoundEngine);
    }
}

void BrindlewaverAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    bool rateChanged = false;
    bool wasRunning = false;
    juce::String code;

    {
        const juce::ScopedLock dataHold (dataLock);
        rateChanged = csoundEngine != nullptr
                   && std::abs (csoundEngine->getSampleRate() - sampleRate) > sampleRateTolerance;
        wasRunning = rateChanged && csoundEngine->isRunning();
        code = currentCsdCode;
    }

    if (! rateChanged)
        return;

    stopEngine();

    // Csound runs at the rate it was started with, so running code starts again at the host's
    // new rate. Without this a project restored before the host prepared the plug-in at another
    // rate than 44.1 kHz would stay silent until the page sent the code again. Code whose
    // performance had ended stays ended, as it would at the old rate. The rate is the one given
    // here: a host may call this without setting the processor's own rate first.
    if (wasRunning && code.isNotEmpty())
        startEngine (code, sampleRate, maximumExpectedSamplesPerBlock > 0 ? maximumExpectedSamplesPerBlock : getBlockSize(),
                     {});
}

void BrindlewaverAudioProcessor::stopEngineIfCodeIs (const juce::String& code)
{
    std::unique_ptr<CsoundEngine> removed;

    {
        const juce::ScopedLock engineHold (engineLock);
        const juce::ScopedLock dataHold (dataLock);

        // Code that arrived meanwhile has its own engine in place.
        if (currentCsdCode == code)
            removed = std::move (csoundEngine);
    }
}

bool BrindlewaverAudioProcessor::isEngineRunning() const
{
    const juce::ScopedLock dataHold (dataLock);
    return csoundEngine != nullptr && csoundEngine->isRunning();
}

//==============================================================================
void BrindlewaverAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto frames = buffer.getNumSamples();
    const auto ins = getTotalNumInputChannels();
    const auto outs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, frames);

    if (ins == 1 && outs > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, frames);

    const juce::ScopedTryLock engineHold (engineLock);

    if (engineHold.isLocked() && csoundEngine != nullptr && csoundEngine->isRunning())
    {
        pushParameters (*csoundEngine);
        csoundEngine->process (buffer);
    }

    storeMeters (buffer);
}

void BrindlewaverAudioProcessor::pushParameters (CsoundEngine& engine)
{
    const juce::ScopedTryLock dataHold (dataLock);

    if (! dataHold.isLocked())
        return; // the comparison runs again in the next block

    for (int slotIndex = 0; slotIndex < numSlots; ++slotIndex)
    {
        const auto& slot = automationMaps[static_cast<size_t> (slotIndex)];

        if (! slot.active)
            continue;

        const auto scaled = SlotMath::scaledValue (dynamicParams.getUnchecked (slotIndex)->get(),
                                                   slot.rangeMin, slot.rangeMax);

        // A range too wide for a float has no value to give.
        if (! std::isfinite (scaled))
            continue;

        // Only a channel seen for the first time allocates its entry.
        auto& recorded = lastChannelValues.try_emplace (slot.channel, 0.0).first->second;

        if (! SlotMath::differsFromRecorded (scaled, recorded))
            continue;

        recorded = scaled;
        engine.setControlChannel (slot.channel, recorded);
        queuePageUpdate (slotIndex, scaled);
    }
}

void BrindlewaverAudioProcessor::queuePageUpdate (int slotIndex, float value)
{
    const auto scope = paramUpdateFifo.write (1);
    const auto position = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;

    // A full queue drops the move for the page only; Csound has the value already.
    if (scope.blockSize1 + scope.blockSize2 > 0)
        paramUpdateQueue[static_cast<size_t> (position)] = { slotIndex, value };
}

void BrindlewaverAudioProcessor::storeMeters (const juce::AudioBuffer<float>& buffer)
{
    const auto frames = buffer.getNumSamples();
    const auto left = buffer.getNumChannels() > 0 ? buffer.getMagnitude (0, 0, frames) : 0.0f;
    const auto right = buffer.getNumChannels() > 1 ? buffer.getMagnitude (1, 0, frames) : left;

    outputLevelLeft.store (left);
    outputLevelRight.store (right);
}

int BrindlewaverAudioProcessor::readPageUpdates (ParamUpdateMessage* destination, int maxMessages)
{
    const auto scope = paramUpdateFifo.read (std::min (maxMessages, paramUpdateFifo.getNumReady()));
    int taken = 0;

    scope.forEach ([&] (int position) { destination[taken++] = paramUpdateQueue[static_cast<size_t> (position)]; });
    return taken;
}

//==============================================================================
void BrindlewaverAudioProcessor::mapKnobsFromUiJson (const juce::String& json)
{
    resetSlots();

    const auto knobs = KnobList::parse (json, numSlots);

    if (! knobs.has_value())
        return;

    for (size_t slotIndex = 0; slotIndex < knobs->size(); ++slotIndex)
    {
        const auto& knob = (*knobs)[slotIndex];
        AutomationMap slot { knob.channel, knob.label, true,
                             SlotMath::toFloat (knob.rangeMin), SlotMath::toFloat (knob.rangeMax) };

        {
            const juce::ScopedLock dataHold (dataLock);
            automationMaps[slotIndex] = slot;
        }

        // The knob's initial value reaches Csound through the next blocks' parameter push.
        const auto initial = SlotMath::normalisedValue (knob.initial, slot.rangeMin, slot.rangeMax);
        auto* parameter = dynamicParams.getUnchecked (static_cast<int> (slotIndex));

        if (std::isfinite (initial) && ! SlotMath::approximatelyEqual (parameter->get(), initial))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (initial));
    }

    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

void BrindlewaverAudioProcessor::takeKnobListFromPage (const juce::String& json)
{
    juce::String replaced;

    {
        const juce::ScopedLock dataHold (dataLock);
        replaced = std::exchange (currentUiJson, json);
    }

    if (KnobList::parse (json, numSlots) != KnobList::parse (replaced, numSlots))
        mapKnobsFromUiJson (json);
}

void BrindlewaverAudioProcessor::resetSlots()
{
    const juce::ScopedLock dataHold (dataLock);

    for (auto& slot : automationMaps)
        slot = { {}, "---", false, 0.0f, 1.0f };
}

void BrindlewaverAudioProcessor::updateControlValue (const juce::String& channel, double value)
{
    // Every value from the page and from saved state comes through here. One that is not
    // finite would drive Csound, and the host's output, to NaN; Csound's channels and the
    // host's parameters are floats further on, so a value beyond them would come out as an
    // infinite signal.
    if (! SlotMath::fitsFloat (value))
        return;

    juce::AudioParameterFloat* parameter = nullptr;
    float normalised = 0.0f;

    {
        const juce::ScopedLock dataHold (dataLock);
        lastChannelValues[channel] = value;

        if (csoundEngine != nullptr)
            csoundEngine->setControlChannel (channel, value);

        for (int slotIndex = 0; slotIndex < numSlots; ++slotIndex)
        {
            const auto& slot = automationMaps[static_cast<size_t> (slotIndex)];

            if (slot.active && slot.channel == channel)
            {
                const auto position = SlotMath::normalisedValue (value, slot.rangeMin, slot.rangeMax);

                if (std::isfinite (position))
                {
                    parameter = dynamicParams.getUnchecked (slotIndex);
                    normalised = juce::jlimit (0.0f, 1.0f, position);
                }

                break;
            }
        }
    }

    if (parameter != nullptr)
        parameter->setValueNotifyingHost (normalised);
}

BrindlewaverAudioProcessor::AutomationMap BrindlewaverAudioProcessor::getAutomationMap (int slotIndex) const
{
    const juce::ScopedLock dataHold (dataLock);

    if (slotIndex < 0 || static_cast<size_t> (slotIndex) >= automationMaps.size())
        return {};

    return automationMaps[static_cast<size_t> (slotIndex)];
}

BrindlewaverAudioProcessor::ChannelValueMap BrindlewaverAudioProcessor::getChannelValues() const
{
    const juce::ScopedLock dataHold (dataLock);
    return lastChannelValues;
}

juce::String BrindlewaverAudioProcessor::getCsdCode() const
{
    const juce::ScopedLock dataHold (dataLock);
    return currentCsdCode;
}

void BrindlewaverAudioProcessor::setCsdCode (const juce::String& code)
{
    const juce::ScopedLock dataHold (dataLock);
    currentCsdCode = code;
}

juce::String BrindlewaverAudioProcessor::getUiJson() const
{
    const juce::ScopedLock dataHold (dataLock);
    return currentUiJson;
}

std::pair<juce::String, BrindlewaverAudioProcessor::ChannelValueMap> BrindlewaverAudioProcessor::getKnobListWithValues() const
{
    const juce::ScopedLock dataHold (dataLock);

    if (currentUiJson.isEmpty())
        return {};

    return { currentUiJson, lastChannelValues };
}

void BrindlewaverAudioProcessor::setUiJson (const juce::String& json)
{
    const juce::ScopedLock dataHold (dataLock);
    currentUiJson = json;
}

std::optional<BrindlewaverAudioProcessor::CompileResult> BrindlewaverAudioProcessor::takeCompileResult()
{
    const juce::ScopedLock statusHold (statusLock);

    if (! compileResultPending)
        return std::nullopt;

    compileResultPending = false;
    return CompileResult { lastCompileSucceeded, lastCompileLog };
}

//==============================================================================
const juce::String BrindlewaverAudioProcessor::getName() const { return "Brindlewaver"; }
void BrindlewaverAudioProcessor::releaseResources() {}
double BrindlewaverAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool BrindlewaverAudioProcessor::acceptsMidi() const { return false; }
bool BrindlewaverAudioProcessor::producesMidi() const { return false; }
bool BrindlewaverAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* BrindlewaverAudioProcessor::createEditor() { return new BrindlewaverAudioProcessorEditor (*this); }
bool BrindlewaverAudioProcessor::hasEditor() const { return true; }

int BrindlewaverAudioProcessor::getNumPrograms() { return 0; }
int BrindlewaverAudioProcessor::getCurrentProgram() { return 0; }
void BrindlewaverAudioProcessor::setCurrentProgram (int) {}
const juce::String BrindlewaverAudioProcessor::getProgramName (int) { return {}; }
void BrindlewaverAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void BrindlewaverAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::String code, uiJson;

    {
        const juce::ScopedLock dataHold (dataLock);
        code = currentCsdCode;
        uiJson = currentUiJson;
    }

    // The engine stays put while the state is written; blocks rendered meanwhile pass dry.
    const juce::ScopedLock engineHold (engineLock);
    std::unique_ptr<juce::XmlElement> xml;

    {
        const juce::ScopedLock dataHold (dataLock);
        xml = SavedState::toXml (code, uiJson, lastChannelValues);
    }

    copyXmlToBinary (*xml, destData);
}

void BrindlewaverAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = SavedState::fromBinary (data, sizeInBytes);

    if (! state.has_value())
        return;

    juce::String code, uiJson;

    {
        const juce::ScopedLock dataHold (dataLock);

        if (state->code.has_value())
            currentCsdCode = *state->code;

        if (state->uiJson.has_value())
            currentUiJson = *state->uiJson;

        if (currentCsdCode.isEmpty())
            currentCsdCode = state->plainCode;

        if (currentUiJson.isEmpty())
            currentUiJson = state->plainUiJson;

        code = currentCsdCode;
        uiJson = currentUiJson;
    }

    // The engine first, then the knobs, then the values: each saved value overrides its
    // knob's initial value.
    // A restored project whose code does not compile must not go on playing the code it
    // replaced: that sound would belong to no project.
    if (code.isNotEmpty() && ! startEngine (code, getSampleRate(), getBlockSize(), state->channelValues))
        stopEngineIfCodeIs (code);

    if (uiJson.isNotEmpty())
        mapKnobsFromUiJson (uiJson);

    for (const auto& [channel, value] : state->channelValues)
        updateControlValue (channel, value);
}

bool BrindlewaverAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}
