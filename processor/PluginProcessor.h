#pragma once

#include "ChannelValueMap.h"
#include "CsoundEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <optional>
#include <vector>

/**
    The plug-in: runs the current Csound code on the host's audio and binds 30 host parameters
    to the first 30 knobs of the editor page's knob list.

    Locks, in the order they are taken:
    - engineLock guards the csoundEngine pointer and the life of its engine. The render thread
      only tries it; a busy lock makes the block pass dry.
    - dataLock guards lastChannelValues, the knob slots and the code and knob-list texts. The
      render thread only tries it; a busy lock skips that block's parameter push.
    - an engine's own lock guards its Csound instance.
    statusLock guards the compile status and is never held with another of these.
    The engine pointer changes only while both engineLock and dataLock are held.
*/
class BrindlewaverAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numSlots = 30;
    static constexpr int pageQueueSize = 1024;

    /** One knob slot: which Csound channel its host parameter drives, and over which range. */
    struct AutomationMap
    {
        juce::String channel;
        juce::String label;
        bool active = false;
        float rangeMin = 0.0f;
        float rangeMax = 1.0f;
    };

    /** A channel value that the audio callback wrote to Csound, waiting to go to the page. */
    struct ParamUpdateMessage
    {
        int parameterIndex = 0;
        float value = 0.0f;

        bool operator== (const ParamUpdateMessage&) const = default;
    };

    using ChannelValueMap = ::ChannelValueMap;

    /** The result of the latest compile, as the editor reports it to the page. */
    struct CompileResult
    {
        bool succeeded = false;
        juce::String log;
    };

    BrindlewaverAudioProcessor();
    ~BrindlewaverAudioProcessor() override;

    //==============================================================================
    // Code and engine

    /** Checks the code in a process of its own, then builds, compiles and starts a new engine
        for it on the calling thread while the current one keeps playing; publishes the compile
        result; on success writes every recorded channel value into the new engine, performs its
        first control period (silent input, output not heard) there too, writes the values again,
        swaps it in and makes the code the current code. Returns whether it succeeded. Call with
        no lock held. */
    bool updateCsoundCode (const juce::String& code);

    /** Ends the current engine without building another; the audio passes dry until new code
        arrives. */
    void stopEngine();

    /** Makes this the latest compile result, which the editor reports to the page; for code that
        never reached a compile (a download that failed), nothing else changes. */
    void publishCompileResult (bool succeeded, const juce::String& log);

    //==============================================================================
    // Knobs and channels

    /** Binds the slots to the knobs of the list (all slots unbound when the text is not a JSON
        array), moves each bound parameter to its knob's initial value and tells the host that
        the parameter information changed. Call with no lock held. */
    void mapKnobsFromUiJson (const juce::String& json);

    /** Takes the editor page's knob list: it becomes the knob list, and the slots are bound
        anew unless its knobs are those of the list it replaces. The page sends its list again
        when what it keeps beside the knobs changes (the code it carries), and binding the same
        knobs again would put every knob back to its initial value. Call with no lock held. */
    void takeKnobListFromPage (const juce::String& json);

    /** Records a channel value, writes it into the current engine and moves the host
        parameter of the first bound slot on that channel. A value that is not finite or
        beyond a float's range is ignored. */
    void updateControlValue (const juce::String& channel, double value);

    /** A copy of one slot, taken under dataLock; an unbound slot for an index out of range. */
    AutomationMap getAutomationMap (int slotIndex) const;

    /** A copy of the recorded channel values, ascending by name. */
    ChannelValueMap getChannelValues() const;

    juce::String getCsdCode() const;
    void setCsdCode (const juce::String& code);
    juce::String getUiJson() const;
    void setUiJson (const juce::String& json);

    /** The knob list and, when it is not empty, the channel values, copied in one hold of
        dataLock so that the two always belong together. */
    std::pair<juce::String, ChannelValueMap> getKnobListWithValues() const;

    //==============================================================================
    // What the editor reports to the page

    /** The compile result that waits to be reported, which is then no longer pending. */
    std::optional<CompileResult> takeCompileResult();

    /** Takes up to maxMessages queued knob moves, oldest first, into the array; returns how
        many. Only one thread may read the queue. */
    int readPageUpdates (ParamUpdateMessage* destination, int maxMessages);

    float getOutputLevelLeft() const noexcept { return outputLevelLeft.load(); }
    float getOutputLevelRight() const noexcept { return outputLevelRight.load(); }
    const juce::Uuid& getInstanceId() const noexcept { return instanceId; }

    /** True while an engine is in place and its performance has not ended. */
    bool isEngineRunning() const;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    friend struct ProcessorTestAccess; // lets tests hold the processor's locks from another thread

    using ChannelValueList = std::vector<std::pair<juce::String, double>>;

    bool startEngine (const juce::String& code, double rate, int blockFrames, const ChannelValueList& restoredValues);
    void writeChannelValues (CsoundEngine& engine, const ChannelValueList& restoredValues);
    void stopEngineIfCodeIs (const juce::String& code);
    void pushParameters (CsoundEngine& engine);
    void queuePageUpdate (int slotIndex, float value);
    void storeMeters (const juce::AudioBuffer<float>& buffer);
    void resetSlots();

    std::unique_ptr<CsoundEngine> csoundEngine;
    juce::CriticalSection engineLock;
    juce::CriticalSection dataLock;
    ChannelValueMap lastChannelValues;
    const juce::Uuid instanceId;
    juce::String currentCsdCode;
    juce::String currentUiJson;
    std::atomic<float> outputLevelLeft { 0.0f };
    std::atomic<float> outputLevelRight { 0.0f };
    juce::CriticalSection statusLock;
    bool compileResultPending = false;
    bool lastCompileSucceeded = false;
    juce::String lastCompileLog;
    juce::Array<juce::AudioParameterFloat*> dynamicParams;
    std::vector<AutomationMap> automationMaps;
    juce::AbstractFifo paramUpdateFifo { pageQueueSize };
    std::vector<ParamUpdateMessage> paramUpdateQueue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlewaverAudioProcessor)
};
