// What the engine adds to Csound's own cost: 10 s of stereo audio at 48 kHz in blocks of 512
// with ksmps 32 and with ksmps 1, once through CsoundEngine::process and once driven directly
// with csoundPerformKsmps over the same data.
//
// Each block's work is one function of its own that is never inlined, so that a run under
// callgrind can count exactly that work and nothing of the set-up: valgrind --tool=callgrind
// --collect-atstart=no --toggle-collect='*playBlock*' bench/brindlewaver_bench
// --benchmark_filter=... --benchmark_min_time=0.001 (one iteration).

#include "CsoundEngine.h"
#include "BenchOrchestras.h"

#include <benchmark/benchmark.h>
#include <csound/csound.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int totalFrames = 10 * 48000;

    juce::AudioBuffer<float> makeInput()
    {
        juce::AudioBuffer<float> input (2, totalFrames);
        juce::Random random (1);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < totalFrames; ++i)
                input.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        return input;
    }

    const juce::AudioBuffer<float>& input()
    {
        static const auto buffer = makeInput();
        return buffer;
    }

    [[gnu::noinline]] void playBlockThroughEngine (CsoundEngine& engine, juce::AudioBuffer<float>& block, int start)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, input(), channel, start, blockSize);

        engine.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    [[gnu::noinline]] void playBlockWithCsound (CSOUND* csound, int ksmps, juce::AudioBuffer<float>& block, int start)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, input(), channel, start, blockSize);

        for (int period = 0; period < blockSize; period += ksmps)
        {
            auto* spin = csoundGetSpin (csound);
            auto* spout = csoundGetSpout (csound);

            for (int i = 0; i < ksmps; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    spin[i * 2 + channel] = block.getSample (channel, period + i);

            csoundPerformKsmps (csound);

            for (int i = 0; i < ksmps; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    block.setSample (channel, period + i, static_cast<float> (spout[i * 2 + channel]));
        }

        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    void throughEngine (benchmark::State& state)
    {
        CsoundEngine engine (sampleRate);

        if (! engine.compileAndStart (benchorchestra::make (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)))))
            state.SkipWithError ("compile failed");

        juce::AudioBuffer<float> block (2, blockSize);
        input(); // made before the first block, so that no block's work includes making it

        for (auto _ : state)
        {
            for (int start = 0; start + blockSize <= totalFrames; start += blockSize)
                playBlockThroughEngine (engine, block, start);
        }

        state.SetItemsProcessed (state.iterations() * totalFrames);
    }

    void csoundAlone (benchmark::State& state)
    {
        auto* csound = csoundCreate (nullptr);
        csoundSetMessageCallback (csound, [] (CSOUND*, int, const char*, va_list) {});

        for (const auto* option : { "-m0", "-d", "-n", "-+rtaudio=null", "-r48000" })
            csoundSetOption (csound, option);

        const auto ksmps = static_cast<int> (state.range (1));

        if (csoundCompileCsdText (csound, benchorchestra::make (static_cast<int> (state.range (0)), ksmps).toRawUTF8()) != 0
            || csoundStart (csound) != 0)
            state.SkipWithError ("compile failed");

        juce::AudioBuffer<float> block (2, blockSize);
        input();

        for (auto _ : state)
        {
            for (int start = 0; start + blockSize <= totalFrames; start += blockSize)
                playBlockWithCsound (csound, ksmps, block, start);
        }

        state.SetItemsProcessed (state.iterations() * totalFrames);
        csoundDestroy (csound);
    }
}

BENCHMARK (csoundAlone)->ArgNames ({ "reverb", "ksmps" })->ArgsProduct ({ { 0, 1 }, { 32, 1 } })->Unit (benchmark::kMillisecond);
BENCHMARK (throughEngine)->ArgNames ({ "reverb", "ksmps" })->ArgsProduct ({ { 0, 1 }, { 32, 1 } })->Unit (benchmark::kMillisecond);
