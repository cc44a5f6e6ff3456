// What a compile and a project restore cost the thread that asks for them: a code update on a
// playing processor (the page's Compile) and a state restore into a new processor (a host
// opening a project), each timed once per repetition; the median of 10 is the figure to read.

#include "PluginProcessor.h"
#include "BenchOrchestras.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    void prepare (BrindlewaverAudioProcessor& processor)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void codeUpdate (benchmark::State& state)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (benchorchestra::make (0));

        for (auto _ : state)
            processor.updateCsoundCode (benchorchestra::make (static_cast<int> (state.range (0))));

        if (! processor.isEngineRunning())
            state.SkipWithError ("compile failed");
    }

    void projectRestore (benchmark::State& state)
    {
        juce::MemoryBlock saved;

        {
            BrindlewaverAudioProcessor original;
            original.setCsdCode (benchorchestra::make (static_cast<int> (state.range (0))));
            original.updateControlValue ("gain", 0.5);
            original.getStateInformation (saved);
        }

        // Built and destroyed outside the timing: a host does both whatever the project holds.
        BrindlewaverAudioProcessor processor;
        prepare (processor);

        for (auto _ : state)
            processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

        if (! processor.isEngineRunning())
            state.SkipWithError ("restore did not start the code");
    }
}

BENCHMARK (codeUpdate)->ArgName ("reverb")->Arg (0)->Arg (1)->Iterations (1)->Repetitions (10)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (projectRestore)->ArgName ("reverb")->Arg (0)->Arg (1)->Iterations (1)->Repetitions (10)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
