/*
 * Checks how a unit is created and what it offers before the host changes anything: both factory
 * entry points, the default rate, block size and mono-in, stereo-out channels, the offered channel
 * configurations, and the name and float format of each element.
 */
#include "AudioUnitFixture.h"

using namespace autest;

namespace
{
    TEST (AudioUnitSetUp, BothFactoryEntryPointsOpenANewUnitOnEachCall)
    {
        // Each entry point must create a separate processor on every call and copy the description
        // it is given; a null description yields no unit.
        for (auto* factory : { &BrindlewaverAUFactory, &JuceAUFactory })
        {
            std::unique_ptr<AudioUnitComponent> first (factory (&description));
            std::unique_ptr<AudioUnitComponent> second (factory (&description));

            ASSERT_NE (first, nullptr);
            ASSERT_NE (second, nullptr);
            EXPECT_NE (&first->getProcessor(), &second->getProcessor());
            EXPECT_NE (dynamic_cast<BrindlewaverAudioProcessor*> (&first->getProcessor()), nullptr);
            EXPECT_EQ (first->getDescription().subtype, description.subtype);
            EXPECT_EQ (first->getDescription().manufacturer, description.manufacturer);

            EXPECT_EQ (factory (nullptr), nullptr);
        }
    }

    TEST (AudioUnitSetUp, ANewUnitPlaysMonoInStereoOutAt44100HzIn1024FrameBlocks)
    {
        const auto unit = open();
        auto& processor = unit->getProcessor();

        EXPECT_EQ (processor.getSampleRate(), 44100.0);
        EXPECT_EQ (processor.getBlockSize(), 1024);
        EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
        EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
        EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
        EXPECT_TRUE (processor.getBus (false, 0)->isEnabled());

        // Mono to stereo comes first because a new unit is set up with the first configuration;
        // stereo to stereo is the other choice.
        EXPECT_EQ (unit->getSupportedChannelInfo(), (std::vector<au::ChannelInfo> { { 1, 2 }, { 2, 2 } }));
        EXPECT_EQ (unit->getMaximumFramesPerRender(), 1024);
        EXPECT_FALSE (unit->isInitialised());
        EXPECT_EQ (unit->getLatencySeconds(), 0.0);
        EXPECT_EQ (unit->getTailSeconds(), 0.0);
    }

    TEST (AudioUnitSetUp, EachElementCarriesItsBussFloatFormatAndName)
    {
        struct Case
        {
            au::Scope scope;
            int channels;
            const char* name;
        };

        const auto unit = open();

        for (const auto& c : { Case { au::Scope::input, 1, "Input" }, Case { au::Scope::output, 2, "Output" } })
        {
            EXPECT_EQ (unit->getElementCount (c.scope), 1);
            // The default format of each element has its bus's channel count at 44,100 Hz.
            EXPECT_EQ (formatOf (*unit, c.scope), StreamFormat::floatNonInterleaved (44100.0, c.channels));

            juce::String name;
            EXPECT_EQ (unit->getElementName (c.scope, 0, name), au::noError);
            EXPECT_EQ (name, c.name);
        }

        const auto output = formatOf (*unit, au::Scope::output);
        EXPECT_EQ (output.formatId, StreamFormat::linearPcm);
        EXPECT_EQ (output.bitsPerChannel, 32u);
        EXPECT_EQ (output.framesPerPacket, 1u);
        EXPECT_EQ (output.flags & StreamFormat::isBigEndian, 0u) << "native-endian on this machine";
        EXPECT_NE (output.flags & StreamFormat::isNonInterleaved, 0u);
        // This is the same check setStreamFormat applies before it accepts a format, so the unit's
        // own default must pass it.
        EXPECT_TRUE (output.isRenderable());
    }
}
