#pragma once

#include "PluginProcessor.h"
#include "engine/TestCsds.h"

#include <gtest/gtest.h>

struct ProcessorTestAccess
{
    static juce::CriticalSection& engineLock (BrindlewaverAudioProcessor& p) { return p.engineLock; }
    static juce::CriticalSection& dataLock (BrindlewaverAudioProcessor& p) { return p.dataLock; }

    /** The engine in place, or nullptr; read it only while nothing changes the engine. */
    static CsoundEngine* engine (BrindlewaverAudioProcessor& p) { return p.csoundEngine.get(); }

    /** Queues a knob move for the page as the audio callback does, any slot index allowed. */
    static void queue (BrindlewaverAudioProcessor& p, int slot, float value) { p.queuePageUpdate (slot, value); }
};

namespace processortest
{
    /** Output = input × the control channel "gain". */
    inline juce::String gainCsd (int ksmps = 32)
    {
        return testcsd::make (testcsd::header (ksmps, 2), "kgain chnget \"gain\"\na1, a2 ins\nouts a1 * kgain, a2 * kgain");
    }

    /** Both outputs carry the channel "level" plus 0.5 × the channel "offset". */
    inline juce::String levelCsd()
    {
        return testcsd::make (testcsd::header (32, 2),
                              "klevel chnget \"level\"\nkoffset chnget \"offset\"\naout = a(klevel + 0.5 * koffset)\nouts aout, aout");
    }

    /** Prepares the processor as a host does: buses, then rate and block size, then prepareToPlay. */
    inline void prepare (BrindlewaverAudioProcessor& processor, int inputs = 2, double rate = 48000.0, int block = 512)
    {
        processor.enableAllBuses();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    /** A block whose channels hold constant values. */
    inline juce::AudioBuffer<float> constantBlock (float left, float right, int frames = 512)
    {
        juce::AudioBuffer<float> block (2, frames);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), left, frames);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), right, frames);
        return block;
    }

    /** Runs one block of constant input through the processor; returns the last frame. */
    inline std::pair<float, float> render (BrindlewaverAudioProcessor& processor, float left = 1.0f, float right = 1.0f,
                                           int frames = 512)
    {
        auto block = constantBlock (left, right, frames);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);

        if (frames == 0)
            return { 0.0f, 0.0f };

        return { block.getSample (0, frames - 1), block.getSample (1, frames - 1) };
    }

    inline std::vector<BrindlewaverAudioProcessor::ParamUpdateMessage> drainPageQueue (BrindlewaverAudioProcessor& processor)
    {
        std::vector<BrindlewaverAudioProcessor::ParamUpdateMessage> messages (BrindlewaverAudioProcessor::pageQueueSize);
        messages.resize (static_cast<size_t> (processor.readPageUpdates (messages.data(), static_cast<int> (messages.size()))));
        return messages;
    }

    inline juce::RangedAudioParameter& parameter (BrindlewaverAudioProcessor& processor, int slot)
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[slot]);
    }

    /** A knob list with one element holding the given knob items (JSON objects). */
    inline juce::String knobList (std::initializer_list<const char*> items)
    {
        return "[{\"parameters\":[" + juce::StringArray (items).joinIntoString (",") + "]}]";
    }

    /** Holds a lock on another thread until released. */
    class LockHolder
    {
    public:
        explicit LockHolder (juce::CriticalSection& lock)
            : thread ([this, &lock] {
                  const juce::ScopedLock hold (lock);
                  locked.signal();
                  release.wait();
              })
        {
            locked.wait();
        }

        ~LockHolder()
        {
            release.signal();
            thread.join();
        }

    private:
        juce::WaitableEvent locked, release;
        std::thread thread;
    };
}
