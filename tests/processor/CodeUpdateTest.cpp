/*
 * Checks how the processor installs a Csound engine from submitted code. A compile result is
 * published once and cleared when taken, and the first period runs before rendering gets the
 * engine. Recorded channel values are replayed into each new engine, a failed compile keeps
 * whatever engine plays, and an engine whose score ends passes audio dry. Stopping, restoring
 * state and preparing at another sample rate are checked for when the engine ends and when it
 * starts again from the stored code.
 */
#include "ProcessorFixture.h"
#include "engine/CsoundEngineTestAccess.h"

#include <csound/csound.h>

using namespace processortest;

namespace
{
    // Uses an opcode Csound does not know, so the compile fails and the log names it.
    const juce::String badCode = testcsd::make (testcsd::header (32, 2), "a1 nosuchopcode\nouts a1, a1");

    TEST (CodeUpdate, TheFirstUpdateInstallsARunningEngineAndPublishesTheResult)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (gainCsd());

        EXPECT_TRUE (processor.isEngineRunning());
        // A result is pending once per update, and taking it empties the slot.
        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_TRUE (result->succeeded);
        EXPECT_TRUE (result->log.contains ("sr = 48000")) << result->log;
        EXPECT_FALSE (processor.takeCompileResult().has_value()) << "taking the result clears it";

        EXPECT_EQ (render (processor), std::make_pair (0.0f, 0.0f)) << "gain 0 until the channel is set";
        processor.updateControlValue ("gain", 0.5);
        // Once written, the channel scales each side: 1 and -1 become 0.5 and -0.5.
        EXPECT_EQ (render (processor, 1.0f, -1.0f), std::make_pair (0.5f, -0.5f));
        EXPECT_EQ (processor.getCsdCode(), gainCsd()) << "code that plays is the current code";
    }

    /** Both outputs carry the channel "level" as the instrument's init pass read it. */
    const juce::String levelAtInitCsd = testcsd::make (testcsd::header (32, 2),
                                                       "ilevel chnget \"level\"\nasig init ilevel\nouts asig, asig");

    TEST (CodeUpdate, TheFirstPeriodIsPerformedBeforeTheRenderThreadHasTheEngine)
    {
        // Its init pass can take far longer than a host block. It reads the values recorded
        // before the update; its output is not heard.
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateControlValue ("level", 0.25);
        processor.updateCsoundCode (levelAtInitCsd);

        auto* const engine = ProcessorTestAccess::engine (processor);
        ASSERT_NE (engine, nullptr);
        // updateCsoundCode has already performed one 32-sample period, so the init pass read the
        // recorded 0.25 before rendering got the engine.
        EXPECT_EQ (csoundGetCurrentTimeSamples (CsoundEngineTestAccess::instance (*engine)), 32);

        EXPECT_EQ (render (processor), std::make_pair (0.25f, 0.25f));
        // One rendered block adds 512 samples to that count.
        EXPECT_EQ (csoundGetCurrentTimeSamples (CsoundEngineTestAccess::instance (*engine)), 32 + 512);
    }

    TEST (CodeUpdate, ARestoredProjectsInitPassReadsItsSavedValues)
    {
        juce::MemoryBlock saved;

        {
            BrindlewaverAudioProcessor original;
            // Only stores the code; no engine runs in this processor. The saved state carries the
            // code and the recorded 0.375.
            original.setCsdCode (levelAtInitCsd);
            original.updateControlValue ("level", 0.375);
            original.getStateInformation (saved);
        }

        // A value recorded before the restore gives way to the saved one.
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateControlValue ("level", 0.125);
        // Restoring after prepare starts an engine whose init pass reads 0.375, not the 0.125
        // recorded here.
        processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

        EXPECT_EQ (render (processor), std::make_pair (0.375f, 0.375f));
    }

    TEST (CodeUpdate, AFailedUpdateKeepsTheEngineThatPlays)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (gainCsd());
        processor.updateControlValue ("gain", 0.25);
        // Clears the first result so that the one checked below belongs to the failed update.
        processor.takeCompileResult();

        processor.updateCsoundCode (badCode);

        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->succeeded);
        EXPECT_TRUE (result->log.contains ("nosuchopcode")) << result->log;
        EXPECT_TRUE (processor.isEngineRunning());
        // The old engine keeps playing with gain 0.25.
        EXPECT_EQ (render (processor), std::make_pair (0.25f, 0.25f));
    }

    TEST (CodeUpdate, AFailedFirstUpdateLeavesTheAudioDry)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateCsoundCode (badCode);

        // With nothing compiled before, no engine runs and the block passes unchanged.
        EXPECT_FALSE (processor.isEngineRunning());
        EXPECT_EQ (render (processor, 0.75f, 0.5f), std::make_pair (0.75f, 0.5f));
    }

    TEST (CodeUpdate, TheLaterOfTwoUpdatesPlaysAndOnlyItsResultIsPending)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.updateControlValue ("gain", 0.5);
        processor.updateCsoundCode (testcsd::passThrough (32));
        // The gain recorded before either update is replayed into the engine that plays. The first
        // update's result is replaced by the second's.
        processor.updateCsoundCode (gainCsd());

        EXPECT_EQ (render (processor), std::make_pair (0.5f, 0.5f));
        EXPECT_TRUE (processor.takeCompileResult().has_value());
        EXPECT_FALSE (processor.takeCompileResult().has_value());
    }

    TEST (CodeUpdate, EveryRecordedValueIsReplayedIntoTheNewEngine)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);

        // Recorded with no engine; "level" and "offset" are read by the code without being
        // declared in its header, "unused" is not read at all.
        processor.updateControlValue ("level", 0.25);
        processor.updateControlValue ("offset", 0.5);
        processor.updateControlValue ("unused", 7.0);

        // The output reflects the replayed "level" and "offset", and the map still holds all three
        // values, including the one no code reads.
        processor.updateCsoundCode (levelCsd());
        EXPECT_EQ (render (processor), std::make_pair (0.5f, 0.5f));

        const auto values = processor.getChannelValues();
        EXPECT_EQ (values, (BrindlewaverAudioProcessor::ChannelValueMap { { "level", 0.25 }, { "offset", 0.5 }, { "unused", 7.0 } }));
    }

    TEST (CodeUpdate, StopEndsTheEngineAndKeepsTheValuesForTheNextOne)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.stopEngine(); // with no engine: nothing happens

        processor.updateCsoundCode (levelCsd());
        processor.updateControlValue ("level", 0.125);
        processor.takeCompileResult();
        processor.updateCsoundCode (badCode); // a result waits across the stop

        // Stopping ends the engine but leaves the failed update's result pending and the recorded
        // 0.125 in place for the next engine.
        processor.stopEngine();
        EXPECT_FALSE (processor.isEngineRunning());
        EXPECT_EQ (render (processor, 0.5f, 0.5f), std::make_pair (0.5f, 0.5f));
        EXPECT_TRUE (processor.takeCompileResult().has_value());

        // The new engine starts from the recorded value without it being written again.
        processor.updateCsoundCode (levelCsd());
        EXPECT_EQ (render (processor), std::make_pair (0.125f, 0.125f));
    }

    TEST (CodeUpdate, APerformanceThatEndsLeavesTheEngineInPlaceAndTheAudioDry)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        // The score lasts 64 / 48000 s, two 32-sample periods, so it ends inside the first
        // 512-frame block.
        processor.updateCsoundCode (testcsd::make (testcsd::header (32, 2), "outs a(0), a(0)", "i 1 0 [64 / 48000]"));

        EXPECT_EQ (render (processor, 0.5f, 0.5f), std::make_pair (0.0f, 0.0f)) << "the block in which it ends is silent";
        EXPECT_FALSE (processor.isEngineRunning());
        // With the performance over, the engine stays installed but no longer runs, and later
        // blocks pass dry.
        EXPECT_EQ (render (processor, 0.5f, 0.25f), std::make_pair (0.5f, 0.25f));
    }

    // A rate to prepare at again after preparing at 48 kHz, and whether the engine should still
    // run afterwards.
    struct RateCase
    {
        double preparedAgainAt;
        bool engineKept;
    };

    TEST (CodeUpdate, PreparingAtAnotherRateStopsTheEngineOnlyBeyondOneHertz)
    {
        // A difference of exactly 1 Hz either way keeps the engine; 1.5 Hz stops it.
        for (const auto [rate, kept] : { RateCase { 48001.0, true }, RateCase { 47999.0, true },
                                         RateCase { 48001.5, false }, RateCase { 48000.0, true } })
        {
            BrindlewaverAudioProcessor processor;
            prepare (processor);
            processor.updateCsoundCode (gainCsd());
            // With no code stored, a stop cannot be followed by a restart, so isEngineRunning
            // shows whether the rate change stopped the engine.
            processor.setCsdCode ({}); // no stored code: nothing to start again

            // Sets the processor's own rate first, as a host would before calling prepareToPlay.
            processor.setRateAndBufferSizeDetails (rate, 128);
            processor.prepareToPlay (rate, 128);

            EXPECT_EQ (processor.isEngineRunning(), kept) << rate;
        }

        BrindlewaverAudioProcessor processor;
        processor.prepareToPlay (96000.0, 64); // no engine: nothing happens
        EXPECT_FALSE (processor.isEngineRunning());
    }

    TEST (CodeUpdate, ARestoredProjectStartsAgainAtTheRateTheHostPreparesLater)
    {
        BrindlewaverAudioProcessor processor;

        // As a state restore does before the host prepares the plug-in: 44.1 kHz.
        processor.setCsdCode (levelCsd());
        // Compiled before any prepare, so at the processor's default rate.
        processor.updateCsoundCode (processor.getCsdCode());
        processor.updateControlValue ("level", 0.375);
        processor.takeCompileResult();

        // Preparing at 48 kHz starts again from the stored code, and a new result appears whose
        // log shows the new rate.
        prepare (processor, 2, 48000.0, 512);

        EXPECT_TRUE (processor.isEngineRunning());
        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_TRUE (result->log.contains ("sr = 48000")) << result->log;
        EXPECT_EQ (render (processor), std::make_pair (0.375f, 0.375f)) << "recorded values are replayed";
    }

    TEST (CodeUpdate, ARateChangeStartsOnlyRunningCodeAgainAtTheRateItIsGiven)
    {
        struct Case
        {
            const char* score;
            bool runningBefore;
        };

        // "i 1 0 z" keeps instrument 1 playing indefinitely. The other score lasts 64 / 44100 s
        // and ends during the first render.
        for (const auto& c : { Case { "i 1 0 z", true }, Case { "i 1 0 [64 / 44100]", false } })
        {
            // Prepared straight away, without the processor's own rate being set first.
            BrindlewaverAudioProcessor processor;
            processor.setCsdCode (testcsd::make (testcsd::header (32, 2), "outs a(0.25), a(0.25)", c.score));
            processor.updateCsoundCode (processor.getCsdCode());
            render (processor);
            ASSERT_EQ (processor.isEngineRunning(), c.runningBefore) << c.score;
            processor.takeCompileResult();

            // Only code still running is compiled again at 48 kHz and gets a new result; ended
            // code stays stopped.
            processor.prepareToPlay (48000.0, 256);

            EXPECT_EQ (processor.isEngineRunning(), c.runningBefore) << c.score;
            const auto result = processor.takeCompileResult();
            EXPECT_EQ (result.has_value(), c.runningBefore) << c.score;

            if (c.runningBefore)
            {
                ASSERT_TRUE (result.has_value());
                EXPECT_TRUE (result->log.contains ("sr = 48000")) << result->log;
                EXPECT_EQ (render (processor), std::make_pair (0.25f, 0.25f));
            }
            else
            {
                EXPECT_EQ (render (processor, 0.5f, 0.75f), std::make_pair (0.5f, 0.75f)) << "passes dry";
            }
        }
    }
}
