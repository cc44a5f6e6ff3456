// The render thread allocates nothing in steady state. This binary replaces the C allocator's
// entry points, through which operator new and Csound allocate too, and counts the calls made
// on the thread that renders while counting is switched on.

#include "ProcessorFixture.h"

#include <malloc.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace
{
    thread_local bool countingAllocations = false;
    thread_local int allocations = 0;

    void noteAllocation() noexcept
    {
        if (countingAllocations)
            ++allocations;
    }
}

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}

using namespace processortest;

namespace
{
    struct AllocationCounter
    {
        AllocationCounter()
        {
            allocations = 0;
            countingAllocations = true;
        }
        ~AllocationCounter() { countingAllocations = false; }
        int count() const { return allocations; }
    };

    juce::String thirtyKnobs()
    {
        juce::StringArray items;

        for (int i = 0; i < 30; ++i)
            items.add ("{\"channel\":\"knob" + juce::String (i) + "\",\"text\":\"Knob\",\"range_min\":0,\"range_max\":1}");

        return "[{\"parameters\":[" + items.joinIntoString (",") + "]}]";
    }

    TEST (RenderAllocation, TheCounterSeesAllocationsOnThisThread)
    {
        AllocationCounter counter;
        auto* memory = new std::vector<int> (100);
        delete memory;
        EXPECT_GE (counter.count(), 2);
    }

    TEST (RenderAllocation, SteadyStateRenderingAllocatesNothing)
    {
        // An ordinary block, one long enough to go through the engine in slices, and both at a
        // period of one frame, where every slice runs its full 64 periods.
        struct Case
        {
            int frames, ksmps;
        };

        for (const auto [frames, ksmps] : { Case { 480, 32 }, Case { 40001, 32 }, Case { 480, 1 }, Case { 40001, 1 } })
        {
            BrindlewaverAudioProcessor processor;
            prepare (processor, 1, 48000.0, frames);
            processor.mapKnobsFromUiJson (thirtyKnobs());
            processor.updateCsoundCode (gainCsd (ksmps));

            auto buffer = constantBlock (0.5f, 0.5f, frames);
            juce::MidiBuffer midi;

            const auto renderWithEveryKnobMoving = [&] (int block) {
                for (int slot = 0; slot < 30; ++slot)
                    parameter (processor, slot).setValueNotifyingHost (((block + slot) % 100 + 1) / 101.0f);

                processor.processBlock (buffer, midi);
            };

            // The first blocks create the recorded channel entries and Csound's own channels.
            for (int block = 0; block < 4; ++block)
                renderWithEveryKnobMoving (block);

            AllocationCounter counter;

            for (int block = 4; block < 4 + 240000 / frames; ++block)
                renderWithEveryKnobMoving (block);

            EXPECT_EQ (counter.count(), 0) << frames << " frames, ksmps " << ksmps;
            EXPECT_TRUE (processor.isEngineRunning());
        }
    }
}
