// What the audio callback adds to the engine: 10 s of stereo audio at 48 kHz in blocks of 512
// with ksmps 32, once through processBlock with 30 bound knobs whose host parameters all move
// every block, once through CsoundEngine::process alone on the same audio.

#include "CsoundEngine.h"
#include "PluginProcessor.h"
#include "BenchOrchestras.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // 480000 / 512 = 937.5, truncated to 937 blocks, so each iteration plays 479744 frames, just
    // under 10 s.
    constexpr int blocks = 10 * 48000 / blockSize;

    juce::String thirtyKnobs()
    {
        juce::StringArray items;

        for (int i = 0; i < 30; ++i)
            items.add ("{\"channel\":\"knob" + juce::String (i) + "\",\"text\":\"Knob\",\"range_min\":0,\"range_max\":1}");

        // This gives one group whose parameters list holds 30 entries bound to channels knob0 to
        // knob29, each ranging from 0 to 1.
        return "[{\"parameters\":[" + items.joinIntoString (",") + "]}]";
    }

    juce::AudioBuffer<float> noiseBlock()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        // The fixed seed gives both benchmarks the same block, with samples in [-0.5, 0.5).
        juce::Random random (7);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (channel, i, random.nextFloat() - 0.5f);

        return block;
    }

    void engineAlone (benchmark::State& state)
    {
        CsoundEngine engine (sampleRate);

        if (! engine.compileAndStart (benchorchestra::make (static_cast<int> (state.range (0)))))
            state.SkipWithError ("compile failed");

        const auto input = noiseBlock();
        juce::AudioBuffer<float> block (2, blockSize);

        for (auto _ : state)
        {
            for (int i = 0; i < blocks; ++i)
            {
                // The block is restored from the input every time because process works in place.
                // Without this, each block would process the previous block's output instead of
                // the same noise.
                block.makeCopyOf (input, true);
                engine.process (block);
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }
        }
    }

    void processBlockWith30MovingKnobs (benchmark::State& state)
    {
        // Rate, block size and preparation are set before the knobs are mapped and the code
        // compiled, matching the order of a running plugin.
        BrindlewaverAudioProcessor processor;
        processor.enableAllBuses();
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.mapKnobsFromUiJson (thirtyKnobs());
        processor.updateCsoundCode (benchorchestra::make (static_cast<int> (state.range (0))));

        if (! processor.isEngineRunning())
            state.SkipWithError ("compile failed");

        const auto input = noiseBlock();
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        auto& parameters = processor.getParameters();
        // The buffer is sized to the whole page queue, so one read can drain everything queued.
        std::vector<BrindlewaverAudioProcessor::ParamUpdateMessage> pageMessages (BrindlewaverAudioProcessor::pageQueueSize);

        for (auto _ : state)
        {
            for (int i = 0; i < blocks; ++i)
            {
                // Each of the first 30 parameters gets a value that changes every block. For
                // example, slot 2 gets 0.07 at block 5 and 0.08 at block 6, and each slot wraps
                // from 0.99 back to 0 every 100 blocks.
                for (int slot = 0; slot < 30; ++slot)
                    parameters.getUnchecked (slot)->setValue (static_cast<float> ((i + slot) % 100) / 100.0f);

                block.makeCopyOf (input, true);
                processor.processBlock (block, midi);
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }

            // The editor's timer empties the page queue about every 50 ms.
            processor.readPageUpdates (pageMessages.data(), static_cast<int> (pageMessages.size()));
        }
    }
}

// Argument 0 is the pass-through orchestra and 1 the reverb. No item count is set, so the figure
// is time per 937-block run.
BENCHMARK (engineAlone)->ArgName ("reverb")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockWith30MovingKnobs)->ArgName ("reverb")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
