#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdarg>
#include <string>

// Csound's opaque instance type, as declared in csound/csound.h.
typedef struct CSOUND_ CSOUND;

/**
    One Csound instance running one CSD text on host audio.

    The owner builds a new engine for every piece of code, calls compileAndStart() once, reads
    the compile messages from getMessageLog(), writes the code's channel values, has the first
    control period performed with performFirstPeriod() and then hands the engine to the render
    thread, which drives it with process() one host block at a time. Host blocks of any length
    are bridged to Csound's control period (ksmps frames) by an input and an output ring; a block
    longer than the rings can carry at once goes through them in slices.

    Threads: construction, compileAndStart() and performFirstPeriod() run on the owner's thread
    before any other thread knows the engine. Afterwards every call into the Csound instance happens under csoundLock,
    which the render thread only tries (a busy lock makes its block pass dry) and which other
    threads hold for a single control-channel write.
*/
class CsoundEngine
{
public:
    static constexpr int ringCapacity = 16384;
    static constexpr int maxPeriodsPerBlock = 64;
    static constexpr size_t maxMessageBytes = 1023;

    explicit CsoundEngine (double sampleRate);
    ~CsoundEngine();

    /** Compiles the text (with its own sample-rate lines commented out and only the options of
        its <CsOptions> that shape the orchestra) and starts the performance. Returns true when the engine now runs. Call once per engine. */
    bool compileAndStart (const juce::String& csdCode);

    bool isRunning() const noexcept { return running.load (std::memory_order_relaxed); }

    /** Writes one control channel while the engine runs; does nothing otherwise. Waits for
        csoundLock. */
    void setControlChannel (const juce::String& name, double value);

    /** Performs Csound's first control period on the calling thread, with silent input, and
        drops its output. That period runs the init pass of the score's first events, which for
        heavy code takes far longer than a host block; the owner calls this after
        compileAndStart() and after writing the channel values the code should find, before the
        render thread sees the engine. process() then plays on from the second period, with the
        same lag as if the host's first frame had met Csound's first period. Does nothing once a
        period has run. Returns whether the engine still runs. */
    bool performFirstPeriod();

    /** Moves one host block (at least two channels) through Csound, in place. Render thread
        only; never waits and never allocates. Samples cross scaled by Csound's 0dbfs (a host
        sample of 1.0 is 0dbfs inside Csound), and a sample that would reach the host as NaN or
        infinity reaches it as 0. */
    void process (juce::AudioBuffer<float>& buffer);

    /** The rate handed to Csound with -r (the constructor's rate, or 44100 when that was not
        positive). */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Csound's messages since compileAndStart() began, each cut at 1023 bytes. Read it on the
        compiling thread right after compileAndStart() returns. */
    const std::string& getMessageLog() const noexcept { return messageLog; }

    int getKsmps() const noexcept { return ksmps; }
    int getNumChannels() const noexcept { return numChannels; }
    int getNumInputChannels() const noexcept { return numInputChannels; }
    int getUnderrunCount() const noexcept { return underrunCount.load(); }

    /** Comments out every line of the text that sets Csound's sample rate ("sr = ..."), so that
        the host's rate given with -r is the one that counts. */
    static std::string commentOutSampleRateLines (const std::string& csdText);

private:
    static void messageCallback (CSOUND* instance, int attributes, const char* format, va_list args);

    void resetForCompile();
    void setFixedOptions();
    long long getRateOptionValue() const noexcept;
    int getSliceFrames() const noexcept;
    void processSlice (juce::AudioBuffer<float>& buffer, int start, int frames, int maxPeriods);
    void storeInput (const juce::AudioBuffer<float>& buffer, int start, int frames);
    void runPeriods (int maxPeriods);
    void endPerformance (int periodsPerformed, int period);
    void readOutput (juce::AudioBuffer<float>& buffer, int start, int frames);

    // One ring access touches at most two stretches of the ring's storage; a null channel array
    // stands for silence on the way in and is skipped on the way out.
    static void copyIntoRing (juce::AudioBuffer<float>& ring, int start1, int size1, int start2, int size2,
                              const float* const* source);
    static void copyOutOfRing (const juce::AudioBuffer<float>& ring, int start1, int size1, int start2, int size2,
                               float* const* destination);

    CSOUND* csound = nullptr;
    std::atomic<bool> running { false }; // atomic so that other threads may ask too
    int ksmps = 64;
    int numChannels = 2;
    int numInputChannels = 2; // Csound's own input channel count: the stride of its input buffer
    double sampleRate;
    juce::CriticalSection csoundLock;
    juce::AbstractFifo inputFifo { ringCapacity };
    juce::AudioBuffer<float> inputFifoBuffer;
    juce::AbstractFifo outputFifo { ringCapacity };
    juce::AudioBuffer<float> outputFifoBuffer;
    double inputScale = 1.0;  // Csound's 0dbfs: a host sample of 1.0 is full scale inside Csound
    double outputScale = 1.0; // its inverse, as Csound's own drivers multiply by it
    bool anyPeriodPerformed = false;
    std::atomic<int> underrunCount { 0 };
    std::string messageLog;
    bool messageLogMayGrow = true; // false once compileAndStart() has returned

    friend struct CsoundEngineTestAccess; // lets tests hold csoundLock from another thread

    JUCE_DECLARE_NON_COPYABLE (CsoundEngine)
    JUCE_DECLARE_NON_MOVEABLE (CsoundEngine)
};
