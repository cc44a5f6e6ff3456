// The longest render call after new code is swapped in. The heaviest of Debian's example CSDs
// (package csoundqt-examples) spend a long init pass in their first control period; a render
// call that runs it takes far longer than a block lasts (10.7 ms at 512 frames and 48 kHz). Each
// repetition swaps the CSD into a playing processor and times every block of the first second
// after the swap; the iteration time is the longest of them. Skipped where the examples are not
// installed.

#include "PluginProcessor.h"
#include "BenchOrchestras.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int blocksPerSecond = 48000 / blockSize;

    const char* const examplesFolder = "/usr/share/csoundqt/Examples";

    const char* const heavyExamples[] = {
        "McCurdy Collection/GranularSynthesis/fofx6_Poly.csd",
        "McCurdy Collection/GranularSynthesis/fofx6_Mono.csd",
        "CsoundQt/Music/Stockhausen-Studie_II.csd",
        "McCurdy Collection/Miscellaneous/PianoPhaseDemo.csd",
    };

    void renderAfterSwap (benchmark::State& state)
    {
        const auto file = juce::File (examplesFolder).getChildFile (heavyExamples[state.range (0)]);
        state.SetLabel (file.getFileName().toStdString());

        if (! file.existsAsFile())
        {
            state.SkipWithError ("Debian's csoundqt-examples are not installed");
            return;
        }

        const auto code = file.loadFileAsString();

        BrindlewaverAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            // The code replaces code that plays, as the page's Compile does; only the blocks
            // are timed.
            state.PauseTiming();
            processor.updateCsoundCode (benchorchestra::make (0));
            processor.updateCsoundCode (code);
            state.ResumeTiming();

            if (! processor.isEngineRunning())
            {
                state.SkipWithError ("the example did not start");
                return;
            }

            double longest = 0.0;

            for (int i = 0; i < blocksPerSecond; ++i)
            {
                block.clear();
                const auto start = std::chrono::steady_clock::now();
                processor.processBlock (block, midi);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                longest = std::max (longest, took.count());
            }

            state.SetIterationTime (longest);
        }
    }
}

BENCHMARK (renderAfterSwap)
    ->ArgName ("example")
    ->DenseRange (0, static_cast<int> (std::size (heavyExamples)) - 1)
    ->UseManualTime()
    ->Iterations (1)
    ->Repetitions (5)
    ->ComputeStatistics ("max", [] (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); })
    ->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
