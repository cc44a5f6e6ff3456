/*
 * Drives the processor's audio callback through the shared fixture helpers and checks what leaves
 * each block. It covers whether audio passes dry or through the engine, how a mono input reaches
 * both channels, and what a held engine or data lock skips. It also covers when a parameter move
 * is pushed (written to its Csound channel and queued for the page), what happens when the page
 * queue is full, and what the output meters show.
 */
#include "ProcessorFixture.h"

using namespace processortest;

// Lets gtest print a queued message as {index, value} when a comparison of message vectors fails.
void PrintTo (const BrindlewaverAudioProcessor::ParamUpdateMessage& m, std::ostream* os)
{
    *os << "{" << m.parameterIndex << ", " << m.value << "}";
}

namespace
{
    using Message = BrindlewaverAudioProcessor::ParamUpdateMessage;

    // One knob bound to channel "gain", starting at 0 on a 0 to 1 range.
    const char* gainKnob = R"({"channel":"gain","text":"Gain","range_initial":0,"range_min":0,"range_max":1})";

    /** A running gain engine with slot 0 bound to "gain" over 0 to 1. */
    struct GainProcessor
    {
        // Prepares with the given input count, binds the knob, then compiles gainCsd. Tests that
        // need other knobs or code build the processor step by step instead.
        GainProcessor (int inputs = 2)
        {
            prepare (processor, inputs);
            processor.mapKnobsFromUiJson (knobList ({ gainKnob }));
            processor.updateCsoundCode (gainCsd());
        }

        BrindlewaverAudioProcessor processor;
    };

    // Covers both ways of having no running engine: none installed, and one whose score has ended.
    // The block comes out as it went in, the meters show its peaks as magnitudes (0.75 for -0.75),
    // and the moved slot is neither recorded nor queued.
    TEST (AudioCallback, WithoutARunningEngineTheAudioIsDryAndNothingIsPushed)
    {
        for (const bool withEndedEngine : { false, true })
        {
            BrindlewaverAudioProcessor processor;
            prepare (processor);
            processor.mapKnobsFromUiJson (knobList ({ gainKnob }));

            if (withEndedEngine)
            {
                // The score lasts 32 / 48000 s, one 32-sample period, so the single render below
                // ends the performance.
                processor.updateCsoundCode (testcsd::make (testcsd::header (32, 2), "outs a(0), a(0)", "i 1 0 [32 / 48000]"));
                render (processor);
                ASSERT_FALSE (processor.isEngineRunning());
            }

            const auto valuesBefore = processor.getChannelValues();
            // Clears anything already queued, so the final check sees only what this block pushes.
            drainPageQueue (processor);
            parameter (processor, 0).setValueNotifyingHost (0.5f);

            EXPECT_EQ (render (processor, 0.5f, -0.75f), std::make_pair (0.5f, -0.75f));
            EXPECT_EQ (processor.getOutputLevelLeft(), 0.5f);
            EXPECT_EQ (processor.getOutputLevelRight(), 0.75f);
            EXPECT_EQ (processor.getChannelValues(), valuesBefore);
            EXPECT_TRUE (drainPageQueue (processor).empty());
        }
    }

    // A one-input layout. The callback copies the left channel over the right before any engine
    // sees the block, so the 0.9 the host left on the right never appears, with or without the
    // pass-through engine.
    TEST (AudioCallback, AMonoInputIsCopiedToBothChannelsBeforeTheEngine)
    {
        for (const bool withEngine : { false, true })
        {
            BrindlewaverAudioProcessor processor;
            prepare (processor, 1);

            if (withEngine)
                processor.updateCsoundCode (testcsd::passThrough (32));

            // The right channel holds whatever the host left there; only the left is input.
            EXPECT_EQ (render (processor, 0.25f, 0.9f), std::make_pair (0.25f, 0.25f));
            EXPECT_EQ (processor.getOutputLevelRight(), 0.25f);
        }
    }

    // While the engine lock is held, the block passes dry: 0.5 in gives 0.5 out although the gain
    // is 0.5. The move is not pushed; the next block, with the lock free, pushes it and applies
    // it.
    TEST (AudioCallback, ABusyEngineLockPassesTheBlockDryWithoutAPush)
    {
        GainProcessor fixture;
        auto& processor = fixture.processor;
        parameter (processor, 0).setValueNotifyingHost (0.5f);

        {
            // Keeps the lock for this scope, as if another thread had it.
            LockHolder hold (ProcessorTestAccess::engineLock (processor));
            EXPECT_EQ (render (processor, 0.5f, 0.5f), std::make_pair (0.5f, 0.5f));
            EXPECT_EQ (processor.getOutputLevelLeft(), 0.5f);
        }

        EXPECT_TRUE (drainPageQueue (processor).empty());
        EXPECT_EQ (render (processor), std::make_pair (0.5f, 0.5f));
        EXPECT_EQ (drainPageQueue (processor), (std::vector<Message> { { 0, 0.5f } }));
    }

    // Holding only the data lock still lets the engine run, but with the gain last written (0.25).
    // The move to 0.75 is neither written nor queued until a block gets the lock.
    TEST (AudioCallback, ABusyDataLockSkipsOnlyThePush)
    {
        GainProcessor fixture;
        auto& processor = fixture.processor;
        processor.updateControlValue ("gain", 0.25); // moves slot 0 as well
        render (processor);
        // Drains the message the first block queued, so later checks see only the move to 0.75.
        drainPageQueue (processor);

        parameter (processor, 0).setValueNotifyingHost (0.75f);

        {
            LockHolder hold (ProcessorTestAccess::dataLock (processor));
            EXPECT_EQ (render (processor), std::make_pair (0.25f, 0.25f)) << "through the engine, old gain";
        }

        EXPECT_TRUE (drainPageQueue (processor).empty());
        EXPECT_EQ (render (processor), std::make_pair (0.75f, 0.75f));
        EXPECT_EQ (processor.getChannelValues().at ("gain"), 0.75);
        EXPECT_EQ (drainPageQueue (processor), (std::vector<Message> { { 0, 0.75f } }));
    }

    TEST (AudioCallback, OnlyMovesBeyondTheThresholdArePushed)
    {
        struct Case
        {
            const char* knob;
            float rangeMax;
            std::vector<float> parameterValues; // set before each block
            std::vector<bool> pushed;           // whether that block writes and queues the value
        };

        const Case cases[] = {
            // every 0.01 step of a 0..1 knob is pushed
            { R"({"channel":"gain","range_min":0,"range_max":1})", 1.0f, { 0.01f, 0.02f, 0.02f }, { true, true, false } },
            // a 0..0.05 knob moves 0.0005 per step: pushed once it is more than 0.001 away
            { R"({"channel":"gain","range_min":0,"range_max":0.05})", 0.05f, { 0.01f, 0.02f, 0.03f, 0.04f, 0.06f }, { false, false, true, false, true } },
        };

        for (const auto& c : cases)
        {
            BrindlewaverAudioProcessor processor;
            prepare (processor);
            processor.mapKnobsFromUiJson (knobList ({ c.knob }));
            processor.updateCsoundCode (gainCsd());
            auto& slot = dynamic_cast<juce::AudioParameterFloat&> (parameter (processor, 0));

            // A push happens only when the scaled slot value differs from the recorded one by more
            // than 0.001. On the 0 to 0.05 knob, 0.01 scales to 0.0005 and 0.02 to 0.001, and
            // neither is more than 0.001 from the recorded 0. Then 0.03 gives 0.0015 and is
            // pushed, 0.04 gives 0.002 (only 0.0005 away), and 0.06 gives 0.003 and is pushed.
            for (size_t block = 0; block < c.parameterValues.size(); ++block)
            {
                slot.setValueNotifyingHost (c.parameterValues[block]);
                // Read before the block; a channel not yet recorded reads as 0 here.
                const auto recordedBefore = processor.getChannelValues()["gain"];
                const auto scaled = slot.get() * c.rangeMax;

                // The left output tracks the gain the engine holds: the scaled value when pushed,
                // otherwise the value recorded before.
                EXPECT_EQ (render (processor).first, c.pushed[block] ? scaled : static_cast<float> (recordedBefore));

                const auto expected = c.pushed[block] ? std::vector<Message> { { 0, scaled } } : std::vector<Message> {};
                EXPECT_EQ (drainPageQueue (processor), expected) << c.knob << ", block " << block;
            }
        }
    }

    TEST (AudioCallback, TheFirstPushCreatesTheChannelEntryAtZero)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"gain","range_min":-0.0005,"range_max":1})" }));
        processor.updateCsoundCode (gainCsd());

        render (processor);

        // The entry exists after one block even though nothing was pushed, and it holds 0 rather
        // than the slot's -0.0005.
        EXPECT_EQ (processor.getChannelValues(), (BrindlewaverAudioProcessor::ChannelValueMap { { "gain", 0.0 } }));
        EXPECT_TRUE (drainPageQueue (processor).empty()) << "-0.0005 is within 0.001 of 0";
    }

    TEST (AudioCallback, TwoSlotsOnOneChannelBothPushEveryBlockInSlotOrder)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"gain","range_initial":0.2,"range_min":0,"range_max":1})",
                                                  R"({"channel":"gain","range_initial":0.6,"range_min":0,"range_max":1})" }));
        processor.updateCsoundCode (gainCsd());

        const auto first = dynamic_cast<juce::AudioParameterFloat&> (parameter (processor, 0)).get();
        const auto second = dynamic_cast<juce::AudioParameterFloat&> (parameter (processor, 1)).get();
        ASSERT_NEAR (first, 0.2f, 1.0e-6f);
        ASSERT_NEAR (second, 0.6f, 1.0e-6f);

        // In each block the first slot writes 0.2 and the second overwrites it with 0.6. Both
        // therefore differ from the recorded value every time, so both are queued in slot order
        // and the engine plays the later one.
        for (int block = 0; block < 3; ++block)
        {
            EXPECT_EQ (render (processor), std::make_pair (second, second));
            EXPECT_EQ (drainPageQueue (processor), (std::vector<Message> { { 0, first }, { 1, second } }));
        }

        EXPECT_EQ (processor.getChannelValues().at ("gain"), static_cast<double> (second));
    }

    TEST (AudioCallback, AFullPageQueueDropsTheMoveButCsoundGetsIt)
    {
        GainProcessor fixture;
        auto& processor = fixture.processor;

        // Alternate between two values so that every block pushes one move.
        for (int block = 0; block < 1023; ++block)
        {
            // Alternating keeps each value more than 0.001 from the one recorded. Each of these
            // 1023 blocks queues one message, and the queue ends full.
            parameter (processor, 0).setValueNotifyingHost (block % 2 == 0 ? 0.5f : 0.25f);
            render (processor, 1.0f, 1.0f, 32);
        }

        // The 1024th move finds no room: it is not queued, yet the channel and the output take
        // 0.75.
        parameter (processor, 0).setValueNotifyingHost (0.75f);
        EXPECT_EQ (render (processor, 1.0f, 1.0f, 32), std::make_pair (0.75f, 0.75f));
        EXPECT_EQ (processor.getChannelValues().at ("gain"), 0.75);

        BrindlewaverAudioProcessor::ParamUpdateMessage oldest;
        // Reading the oldest message, from the first block, frees one place.
        ASSERT_EQ (processor.readPageUpdates (&oldest, 1), 1);
        EXPECT_EQ (oldest, (Message { 0, 0.5f }));

        parameter (processor, 0).setValueNotifyingHost (0.125f);
        render (processor, 1.0f, 1.0f, 32);

        // The queue now holds the 1022 older moves left plus the 0.125 move from the block after
        // room appeared, 1023 in all.
        const auto rest = drainPageQueue (processor);
        ASSERT_EQ (rest.size(), 1023u);
        EXPECT_EQ (rest[1021], (Message { 0, 0.5f })) << "the last move before the queue filled";
        EXPECT_EQ (rest[1022], (Message { 0, dynamic_cast<juce::AudioParameterFloat&> (parameter (processor, 0)).get() }))
            << "queued again once there was room";
    }

    // A block of zero frames produces no samples, so both meters read 0, yet the slot move is
    // still pushed.
    TEST (AudioCallback, AZeroFrameBlockStillPushesAndZeroesTheMeters)
    {
        GainProcessor fixture;
        auto& processor = fixture.processor;
        render (processor, 0.5f, 0.5f);
        parameter (processor, 0).setValueNotifyingHost (0.5f);

        render (processor, 1.0f, 1.0f, 0);

        EXPECT_EQ (processor.getOutputLevelLeft(), 0.0f);
        EXPECT_EQ (processor.getOutputLevelRight(), 0.0f);
        EXPECT_EQ (drainPageQueue (processor), (std::vector<Message> { { 0, 0.5f } }));
    }

    TEST (AudioCallback, MetersShowThePeaksOfTheProcessedBlock)
    {
        GainProcessor fixture;
        auto& processor = fixture.processor;
        parameter (processor, 0).setValueNotifyingHost (0.5f);

        // Silence except for one sample per channel: -0.8 on the left and 0.6 on the right.
        auto block = constantBlock (0.0f, 0.0f);
        block.setSample (0, 100, -0.8f);
        block.setSample (1, 200, 0.6f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        processor.processBlock (block, midi);

        // The gain set before the block already applies within it: 0.8 × 0.5 gives 0.4 and 0.6 ×
        // 0.5 gives 0.3, shown as magnitudes.
        EXPECT_FLOAT_EQ (processor.getOutputLevelLeft(), 0.4f);
        EXPECT_FLOAT_EQ (processor.getOutputLevelRight(), 0.3f);
        EXPECT_EQ (midi.getNumEvents(), 1) << "MIDI is left alone";
    }
}
