#include "CsoundEngine.h"

#include "CsoundInstances.h"
#include "CsdOptions.h"

#include <csound/csound.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

static_assert (sizeof (MYFLT) == sizeof (double), "the engine needs Csound's 64-bit-sample build");

namespace
{
    // Room kept in the message log once the compile result has been taken: messages that Csound
    // prints while it performs (on the render thread) fill it but never make the log reallocate.
    constexpr size_t performanceMessageHeadroom = 16 * 1024;

    bool isLineBlank (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f';
    }

    bool isSampleRateLine (const char* begin, const char* end) noexcept
    {
        auto* p = begin;

        while (p != end && isLineBlank (*p))
            ++p;

        if (end - p < 2 || p[0] != 's' || p[1] != 'r')
            return false;

        p += 2;

        while (p != end && isLineBlank (*p))
            ++p;

        return p != end && *p == '=';
    }
}

CsoundEngine::CsoundEngine (double rate)
    : sampleRate (rate > 0.0 ? rate : 44100.0)
{
    csound = CsoundInstances::create (this);

    if (csound != nullptr)
        csoundSetMessageCallback (csound, &CsoundEngine::messageCallback);

    inputFifoBuffer.setSize (2, ringCapacity);
    inputFifoBuffer.clear();
    outputFifoBuffer.setSize (2, ringCapacity);
    outputFifoBuffer.clear();
}

CsoundEngine::~CsoundEngine()
{
    CsoundInstances::destroy (std::exchange (csound, nullptr));
}

//==============================================================================
std::string CsoundEngine::commentOutSampleRateLines (const std::string& csdText)
{
    static constexpr const char* prefix = "; ";
    static constexpr const char* suffix = " ; -> Removed by Host Logic";

    std::string result;
    result.reserve (csdText.size());

    const auto* text = csdText.data();
    const auto* const end = text + csdText.size();

    while (text != end)
    {
        const auto* lineEnd = std::find_if (text, end, [] (char c) { return c == '\r' || c == '\n'; });

        if (isSampleRateLine (text, lineEnd))
            result.append (prefix).append (text, lineEnd).append (suffix);
        else
            result.append (text, lineEnd);

        if (lineEnd == end)
            break;

        result.push_back (*lineEnd);
        text = lineEnd + 1;
    }

    return result;
}

//==============================================================================
bool CsoundEngine::compileAndStart (const juce::String& csdCode)
{
    if (csound == nullptr)
        return false;

    resetForCompile();

    const auto separated = CsdOptions::separate (csdCode.toStdString());
    auto text = commentOutSampleRateLines (separated.text);

    // Csound's parser never returns from a text whose last character is a carriage return.
    if (! text.empty() && text.back() == '\r')
        text.push_back ('\n');

    // The code's own options come first, so that the fixed ones win wherever they meet.
    for (const auto& option : separated.allowedOptions)
        csoundSetOption (csound, option.c_str());

    setFixedOptions();

    // Never start after a failed compile: Csound may crash later, when it is destroyed.
    if (csoundCompileCsdText (csound, text.c_str()) != 0)
    {
        running = false;
    }
    else if (csoundGetSr (csound) != static_cast<double> (getRateOptionValue()))
    {
        // The rate is fixed by the compile; audio at another rate than the host's plays wrong.
        messageLog += "Brindlewaver: the code runs at " + std::to_string (csoundGetSr (csound))
                    + " Hz instead of the host's " + std::to_string (getRateOptionValue()) + " Hz.\n";
        running = false;
    }
    else
    {
        // Set once more: should some option of the code have reached Csound after all, the
        // performance still opens no device and writes no sound file.
        setFixedOptions();

        numChannels = static_cast<int> (csoundGetNchnls (csound));
        numInputChannels = static_cast<int> (csoundGetNchnlsInput (csound));
        ksmps = static_cast<int> (csoundGetKsmps (csound));

        // Csound's own audio drivers and sound files scale by 0dbfs both ways, so code that
        // leaves it at Csound's default of 32768 is written for samples of that size.
        const auto fullScale = csoundGet0dBFS (csound);
        inputScale = fullScale;
        outputScale = 1.0 / fullScale;

        running = csoundStart (csound) == 0;
    }

    // From here on the log only fills room it already has, so the render thread never makes it
    // allocate.
    messageLog.reserve (messageLog.size() + performanceMessageHeadroom);
    messageLogMayGrow = false;

    return running;
}

long long CsoundEngine::getRateOptionValue() const noexcept
{
    return static_cast<long long> (sampleRate);
}

void CsoundEngine::setFixedOptions()
{
    // Csound complains in its own messages about an option it rejects; those land in the log.
    for (const auto* option : { "-m0", "-d", "-n", "-+rtaudio=null" })
        csoundSetOption (csound, option);

    const auto rateOption = "-r" + std::to_string (getRateOptionValue());
    csoundSetOption (csound, rateOption.c_str());
}

void CsoundEngine::resetForCompile()
{
    inputFifo.reset();
    outputFifo.reset();
    inputFifoBuffer.clear();
    outputFifoBuffer.clear();
    underrunCount = 0;
    messageLog.clear();
    messageLogMayGrow = true;
}

//==============================================================================
void CsoundEngine::setControlChannel (const juce::String& name, double value)
{
    const juce::ScopedLock lock (csoundLock);

    if (running && csound != nullptr)
        csoundSetControlChannel (csound, name.toRawUTF8(), value);
}

//==============================================================================
void CsoundEngine::messageCallback (CSOUND* instance, int /*attributes*/, const char* format, va_list args)
{
    auto* engine = static_cast<CsoundEngine*> (csoundGetHostData (instance));

    if (engine == nullptr)
        return;

    char formatted[maxMessageBytes + 1];
    const auto written = std::vsnprintf (formatted, sizeof (formatted), format, args);

    if (written <= 0)
        return;

    const auto length = std::min (static_cast<size_t> (written), maxMessageBytes);
    auto& log = engine->messageLog;

    if (engine->messageLogMayGrow || log.size() + length <= log.capacity())
        log.append (formatted, length);
}

//==============================================================================
bool CsoundEngine::performFirstPeriod()
{
    const juce::ScopedLock lock (csoundLock);

    if (! running || csound == nullptr || anyPeriodPerformed)
        return running;

    anyPeriodPerformed = true;

    if (auto* const spin = csoundGetSpin (csound))
        std::fill (spin, spin + ksmps * numInputChannels, 0.0);

    if (csoundPerformKsmps (csound) != 0)
        running = false;

    return running;
}

//==============================================================================
void CsoundEngine::process (juce::AudioBuffer<float>& buffer)
{
    if (! running || csound == nullptr)
    {
        buffer.clear();
        return;
    }

    const juce::ScopedTryLock lock (csoundLock);

    if (! lock.isLocked())
        return; // another thread is writing a channel: this block passes dry

    const auto frames = buffer.getNumSamples();
    const auto sliceFrames = getSliceFrames();

    if (frames <= sliceFrames)
    {
        processSlice (buffer, 0, frames, maxPeriodsPerBlock);
        return;
    }

    // A block longer than one slice goes through in slices of whole periods, its odd remainder
    // first. Only that first slice can come out silent, and only in the first such block: from
    // then on the lag it leaves covers every slice, so the output is continuous however long the
    // host's blocks are. A remainder shorter than a period joins the next slice, which then needs
    // one period more; a remainder that short would otherwise leave gaps blocks later.
    auto first = frames % sliceFrames;

    if (first < ksmps)
        first += sliceFrames;

    processSlice (buffer, 0, first, maxPeriodsPerBlock + 1);

    for (auto start = first; start < frames; start += sliceFrames)
        processSlice (buffer, start, sliceFrames, maxPeriodsPerBlock + 1);
}

int CsoundEngine::getSliceFrames() const noexcept
{
    // The output ring must hold the lag that a silent first slice leaves (up to a slice and a
    // period) plus the next slice's periods: two slices and two periods. Up to ksmps 4095 a
    // slice holds at least one period; with short periods it holds 64 of them (64 frames at
    // ksmps 1), so that no slice runs more periods than an ordinary block does.
    const auto periodsThatFit = (ringCapacity - 1 - 2 * ksmps) / (2 * ksmps);
    return ksmps * std::max (1, std::min (maxPeriodsPerBlock, periodsThatFit));
}

void CsoundEngine::processSlice (juce::AudioBuffer<float>& buffer, int start, int frames, int maxPeriods)
{
    storeInput (buffer, start, frames);
    runPeriods (maxPeriods);

    if (outputFifo.getNumReady() >= frames)
    {
        readOutput (buffer, start, frames);
    }
    else
    {
        ++underrunCount;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.clear (channel, start, frames);
    }
}

void CsoundEngine::storeInput (const juce::AudioBuffer<float>& buffer, int start, int frames)
{
    const auto stored = std::min (frames, inputFifo.getFreeSpace());
    const auto blockChannels = buffer.getNumChannels();
    const float* source[2] { nullptr, nullptr };

    for (int channel = 0; channel < std::min (2, blockChannels); ++channel)
        source[channel] = buffer.getReadPointer (channel) + start;

    const auto scope = inputFifo.write (stored);
    copyIntoRing (inputFifoBuffer, scope.startIndex1, scope.blockSize1, scope.startIndex2, scope.blockSize2, source);
}

namespace
{
    // Csound's buffers interleave its own channels. On the way in, channels beyond the first two
    // receive silence; on the way out they are not heard, and code with one channel is heard on
    // the left only. Csound's buffers and the rings never overlap, which lets the compiler
    // vectorize these loops.
    forcedinline void feedCsound (double* __restrict frame, int channels, const float* __restrict left,
                                  const float* __restrict right, int frames, double scale) noexcept
    {
        if (channels == 2)
        {
            for (int i = 0; i < frames; ++i)
            {
                frame[2 * i] = left[i] * scale;
                frame[2 * i + 1] = right[i] * scale;
            }

            return;
        }

        std::fill (frame, frame + channels * frames, 0.0);

        for (int i = 0; channels >= 1 && i < frames; ++i)
            frame[i * channels] = left[i] * scale;

        for (int i = 0; channels >= 2 && i < frames; ++i)
            frame[i * channels + 1] = right[i] * scale;
    }

    // One NaN or infinity reaching the host poisons everything after it on the host's mix bus;
    // Csound writes them for some code, and a value beyond a float's range becomes infinite here.
    forcedinline float toHostSample (double sample, double scale) noexcept
    {
        const auto value = static_cast<float> (sample * scale);
        return std::isfinite (value) ? value : 0.0f;
    }

    forcedinline void takeFromCsound (const double* __restrict frame, int channels, float* __restrict left,
                                      float* __restrict right, int frames, double scale) noexcept
    {
        if (channels == 2)
        {
            for (int i = 0; i < frames; ++i)
            {
                left[i] = toHostSample (frame[2 * i], scale);
                right[i] = toHostSample (frame[2 * i + 1], scale);
            }
        }
        else if (channels == 1)
        {
            for (int i = 0; i < frames; ++i)
            {
                left[i] = toHostSample (frame[i], scale);
                right[i] = 0.0f;
            }
        }
        else
        {
            for (int i = 0; i < frames; ++i)
            {
                left[i] = toHostSample (frame[i * channels], scale);
                right[i] = toHostSample (frame[i * channels + 1], scale);
            }
        }
    }

    /** What the periods of one call work on: Csound's buffers and the rings' storage. */
    struct PeriodRun
    {
        CSOUND* csound;
        double* spin;
        const double* spout;
        const float* inLeft;
        const float* inRight;
        float* outLeft;
        float* outRight;
        int inChannels, outChannels;
        double inScale, outScale;
    };

    /** Performs up to count periods that lie whole before the end of both rings' storage;
        returns how many Csound performed before its performance ended (count when it did not
        end). With the period known when compiling (one frame) the copies lose their loops. */
    template <int fixedPeriod>
    int runWholePeriods (const PeriodRun& run, int period, int readPosition, int writePosition, int count) noexcept
    {
        const auto frames = fixedPeriod > 0 ? fixedPeriod : period;

        for (int i = 0; i < count; ++i)
        {
            feedCsound (run.spin, run.inChannels, run.inLeft + readPosition, run.inRight + readPosition, frames,
                        run.inScale);

            if (csoundPerformKsmps (run.csound) != 0)
                return i;

            takeFromCsound (run.spout, run.outChannels, run.outLeft + writePosition, run.outRight + writePosition,
                            frames, run.outScale);
            readPosition += frames;
            writePosition += frames;
        }

        return count;
    }
}

void CsoundEngine::runPeriods (int maxPeriods)
{
    // A performance that ended in an earlier slice of the same block gets no further periods.
    if (! running)
        return;

    const auto period = ksmps;
    const auto periods = std::min ({ maxPeriods, inputFifo.getNumReady() / period, outputFifo.getFreeSpace() / period });
    auto* const spin = csoundGetSpin (csound);
    auto* const spout = csoundGetSpout (csound);

    if (periods <= 0 || spin == nullptr || spout == nullptr)
        return;

    // The periods go straight between the rings' storage and Csound's buffers, and the rings'
    // positions move once for all of them: at a period of a frame or two, moving them (and
    // copying through a buffer of one period) for every period would cost more than the copying.
    int readPosition = 0, writePosition = 0, size1 = 0, start2 = 0, size2 = 0;
    inputFifo.prepareToRead (periods * period, readPosition, size1, start2, size2);
    outputFifo.prepareToWrite (periods * period, writePosition, size1, start2, size2);

    const PeriodRun run { csound,
                          spin,
                          spout,
                          inputFifoBuffer.getReadPointer (0),
                          inputFifoBuffer.getReadPointer (1),
                          outputFifoBuffer.getWritePointer (0),
                          outputFifoBuffer.getWritePointer (1),
                          numInputChannels,
                          numChannels,
                          inputScale,
                          outputScale };

    int performed = 0;
    anyPeriodPerformed = true;

    while (performed < periods)
    {
        // Whole periods before the end of both rings' storage go in one run, with nothing to
        // check between them.
        const auto count = std::min ({ periods - performed, (ringCapacity - readPosition) / period,
                                       (ringCapacity - writePosition) / period });
        const auto done = period == 1 ? runWholePeriods<1> (run, period, readPosition, writePosition, count)
                                      : runWholePeriods<0> (run, period, readPosition, writePosition, count);
        performed += done;
        readPosition += done * period;
        writePosition += done * period;

        if (done < count)
        {
            endPerformance (performed, period);
            return;
        }

        if (performed == periods)
            break;

        // A period that runs past the end of a ring's storage goes on at its start.
        const auto inFirst = std::min (period, ringCapacity - readPosition);
        feedCsound (spin, run.inChannels, run.inLeft + readPosition, run.inRight + readPosition, inFirst, run.inScale);
        feedCsound (spin + run.inChannels * inFirst, run.inChannels, run.inLeft, run.inRight, period - inFirst,
                    run.inScale);

        if (csoundPerformKsmps (csound) != 0)
        {
            endPerformance (performed, period);
            return;
        }

        const auto outFirst = std::min (period, ringCapacity - writePosition);
        takeFromCsound (spout, run.outChannels, run.outLeft + writePosition, run.outRight + writePosition, outFirst,
                        run.outScale);
        takeFromCsound (spout + run.outChannels * outFirst, run.outChannels, run.outLeft, run.outRight,
                        period - outFirst, run.outScale);
        readPosition = (readPosition + period) % ringCapacity;
        writePosition = (writePosition + period) % ringCapacity;
        ++performed;
    }

    inputFifo.finishedRead (performed * period);
    outputFifo.finishedWrite (performed * period);
}

void CsoundEngine::endPerformance (int periodsPerformed, int period)
{
    // End of the score, or an error: the last period's input is used up, its output dropped.
    running = false;
    inputFifo.finishedRead ((periodsPerformed + 1) * period);
    outputFifo.finishedWrite (periodsPerformed * period);
}

void CsoundEngine::readOutput (juce::AudioBuffer<float>& buffer, int start, int frames)
{
    float* destination[2] { nullptr, nullptr };

    for (int channel = 0; channel < std::min (2, buffer.getNumChannels()); ++channel)
        destination[channel] = buffer.getWritePointer (channel) + start;

    const auto scope = outputFifo.read (frames);
    copyOutOfRing (outputFifoBuffer, scope.startIndex1, scope.blockSize1, scope.startIndex2, scope.blockSize2, destination);
}

void CsoundEngine::copyIntoRing (juce::AudioBuffer<float>& ring, int start1, int size1, int start2, int size2,
                                 const float* const* source)
{
    using juce::FloatVectorOperations;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* const storage = ring.getWritePointer (channel);

        if (source[channel] != nullptr)
        {
            FloatVectorOperations::copy (storage + start1, source[channel], size1);

            if (size2 > 0)
                FloatVectorOperations::copy (storage + start2, source[channel] + size1, size2);
        }
        else
        {
            FloatVectorOperations::clear (storage + start1, size1);

            if (size2 > 0)
                FloatVectorOperations::clear (storage + start2, size2);
        }
    }
}

void CsoundEngine::copyOutOfRing (const juce::AudioBuffer<float>& ring, int start1, int size1, int start2, int size2,
                                  float* const* destination)
{
    using juce::FloatVectorOperations;

    for (int channel = 0; channel < 2; ++channel)
    {
        if (destination[channel] == nullptr)
            continue;

        const auto* const storage = ring.getReadPointer (channel);
        FloatVectorOperations::copy (destination[channel], storage + start1, size1);

        if (size2 > 0)
            FloatVectorOperations::copy (destination[channel] + size1, storage + start2, size2);
    }
}
