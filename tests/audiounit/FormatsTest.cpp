/*
 * Tests stream-format negotiation on the unit's single input and output element. Refused formats
 * leave both the element and the processor's channel counts unchanged, while an accepted one
 * becomes the element's format and the input bus layout. Once the unit is initialised, only a
 * format matching the one in force is taken. The tests also check that requests outside the
 * elements are refused, that element counts cannot change and that channel layouts are neither
 * offered nor accepted.
 */
#include "AudioUnitFixture.h"

using namespace autest;

namespace
{
    // Copies a valid format and applies one change, so each case departs from an accepted format
    // in a single respect.
    StreamFormat with (StreamFormat format, std::function<void (StreamFormat&)> change)
    {
        change (format);
        return format;
    }

    TEST (AudioUnitFormats, StreamFormatsTheUnitRefusesLeaveTheFormatAsItWas)
    {
        struct Case
        {
            const char* what;
            au::Scope scope;
            StreamFormat format;
        };

        const auto mono = StreamFormat::floatNonInterleaved (48000.0, 1);
        const auto stereo = StreamFormat::floatNonInterleaved (48000.0, 2);

        // Where a change alters sample size or packing, the byte counts are adjusted to match, so
        // only the named property makes the format unacceptable; for example, interleaved stereo
        // gets 8 bytes per frame, two channels of 4 bytes. Output takes only two channels and
        // input one or two.
        const Case cases[] = {
            { "16-bit integer", au::Scope::input, with (mono, [] (auto& f) { f.flags = StreamFormat::isSignedInteger | StreamFormat::isPacked | StreamFormat::isNonInterleaved;
                                                                             f.bitsPerChannel = 16; f.bytesPerFrame = f.bytesPerPacket = 2; }) },
            { "64-bit float", au::Scope::output, with (stereo, [] (auto& f) { f.bitsPerChannel = 64; f.bytesPerFrame = f.bytesPerPacket = 8; }) },
            { "foreign byte order", au::Scope::output, with (stereo, [] (auto& f) { f.flags ^= StreamFormat::isBigEndian; }) },
            { "interleaved stereo", au::Scope::output, with (stereo, [] (auto& f) { f.flags &= ~StreamFormat::isNonInterleaved; f.bytesPerFrame = f.bytesPerPacket = 8; }) },
            { "two frames per packet", au::Scope::input, with (mono, [] (auto& f) { f.framesPerPacket = 2; f.bytesPerPacket = 8; }) },
            { "not linear PCM", au::Scope::input, with (mono, [] (auto& f) { f.formatId = au::fourCharCode ("aac "); }) },
            { "no sample rate", au::Scope::output, with (stereo, [] (auto& f) { f.sampleRate = 0.0; }) },
            { "mono output", au::Scope::output, mono },
            { "three output channels", au::Scope::output, StreamFormat::floatNonInterleaved (48000.0, 3) },
            { "three input channels", au::Scope::input, StreamFormat::floatNonInterleaved (48000.0, 3) },
            { "no input channels", au::Scope::input, StreamFormat::floatNonInterleaved (48000.0, 0) },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto unit = open();
            const auto before = formatOf (*unit, c.scope);

            EXPECT_EQ (unit->setStreamFormat (c.scope, 0, c.format), au::formatNotSupported);
            EXPECT_EQ (formatOf (*unit, c.scope), before);
            // The processor stays at the layout of a newly opened unit, one input and two outputs.
            EXPECT_EQ (unit->getProcessor().getTotalNumInputChannels(), 1);
            EXPECT_EQ (unit->getProcessor().getTotalNumOutputChannels(), 2);
        }
    }

    TEST (AudioUnitFormats, AnAcceptedFormatBecomesTheElementsAndTheBussLayout)
    {
        const auto unit = open();

        EXPECT_EQ (unit->setStreamFormat (au::Scope::input, 0, StreamFormat::floatNonInterleaved (48000.0, 2)), au::noError);
        EXPECT_EQ (formatOf (*unit, au::Scope::input), StreamFormat::floatNonInterleaved (48000.0, 2));
        // An accepted input format also changes the processor's input bus, here to stereo.
        EXPECT_EQ (unit->getProcessor().getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

        // One channel may come interleaved: for a single channel that is the same layout.
        auto interleavedMono = StreamFormat::floatNonInterleaved (48000.0, 1);
        interleavedMono.flags &= ~StreamFormat::isNonInterleaved;

        EXPECT_EQ (unit->setStreamFormat (au::Scope::input, 0, interleavedMono), au::noError);
        // The stored format is the non-interleaved one, so the element reports the same mono
        // format whichever way the request was flagged.
        EXPECT_EQ (formatOf (*unit, au::Scope::input), StreamFormat::floatNonInterleaved (48000.0, 1));
        EXPECT_EQ (unit->getProcessor().getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::mono());
    }

    TEST (AudioUnitFormats, WhileInitialisedOnlyTheFormatInForceMayBeSet)
    {
        const auto unit = open();
        ASSERT_EQ (unit->initialise(), au::noError);

        auto interleavedMono = StreamFormat::floatNonInterleaved (44100.0, 1);
        interleavedMono.flags &= ~StreamFormat::isNonInterleaved;

        // The format in force after opening runs at 44.1 kHz with one input and two outputs, so
        // restating it is accepted, in the interleaved form for mono too.
        EXPECT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (44100.0, 2)), au::noError);
        EXPECT_EQ (unit->setStreamFormat (au::Scope::input, 0, interleavedMono), au::noError);
        // A valid format with another channel count or rate is refused as not writable, but mono
        // output, which the unit never takes, is refused as not supported.
        EXPECT_EQ (unit->setStreamFormat (au::Scope::input, 0, StreamFormat::floatNonInterleaved (44100.0, 2)), au::propertyNotWritable);
        EXPECT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (48000.0, 2)), au::propertyNotWritable);
        EXPECT_EQ (unit->setStreamFormat (au::Scope::output, 0, StreamFormat::floatNonInterleaved (44100.0, 1)), au::formatNotSupported);

        EXPECT_EQ (formatOf (*unit, au::Scope::input), StreamFormat::floatNonInterleaved (44100.0, 1));
        EXPECT_EQ (formatOf (*unit, au::Scope::output), StreamFormat::floatNonInterleaved (44100.0, 2));
        EXPECT_EQ (unit->getProcessor().getTotalNumInputChannels(), 1);
    }

    TEST (AudioUnitFormats, FormatRequestsOutsideTheElementsAreRefused)
    {
        struct Case
        {
            au::Scope scope;
            au::Element element;
            au::ResultCode expected;
        };

        const auto unit = open();
        const auto stereo = StreamFormat::floatNonInterleaved (44100.0, 2);

        // The global scope has no stream format, and only element 0 exists in input and in output;
        // reading and writing give the same error.
        for (const auto& c : { Case { au::Scope::global, 0, au::invalidScope },
                               Case { au::Scope::input, 1, au::invalidElement },
                               Case { au::Scope::output, 1, au::invalidElement } })
        {
            StreamFormat format;
            EXPECT_EQ (unit->getStreamFormat (c.scope, c.element, format), c.expected);
            EXPECT_EQ (unit->setStreamFormat (c.scope, c.element, stereo), c.expected);
        }
    }

    TEST (AudioUnitFormats, TheElementCountsAreFixed)
    {
        struct Case
        {
            au::Scope scope;
            int count;
        };

        const auto unit = open();

        // Every request is refused, even one that restates the present count of 1 output element.
        for (const auto& c : { Case { au::Scope::input, 2 }, Case { au::Scope::input, 0 }, Case { au::Scope::output, 2 },
                               Case { au::Scope::output, 1 }, Case { au::Scope::global, 2 } })
            EXPECT_EQ (unit->setElementCount (c.scope, c.count), au::propertyNotWritable);

        EXPECT_EQ (unit->getElementCount (au::Scope::global), 1);
        EXPECT_EQ (unit->getElementCount (au::Scope::input), 1);
        EXPECT_EQ (unit->getElementCount (au::Scope::output), 1);
    }

    TEST (AudioUnitFormats, ChannelLayoutsAreNeitherOfferedNorTaken)
    {
        struct Case
        {
            au::Scope scope;
            au::Element element;
            au::ResultCode expected;
        };

        const auto unit = open();
        const au::ChannelLayout stereoLayout { au::fourCharCode ("ster"), 2 };

        // Setting a layout is not writable on a real element and gives the same errors as format
        // requests elsewhere; no element lists any layout tags.
        for (const auto& c : { Case { au::Scope::input, 0, au::propertyNotWritable },
                               Case { au::Scope::output, 0, au::propertyNotWritable },
                               Case { au::Scope::input, 1, au::invalidElement },
                               Case { au::Scope::output, 7, au::invalidElement },
                               Case { au::Scope::global, 0, au::invalidScope } })
        {
            EXPECT_EQ (unit->setChannelLayout (c.scope, c.element, stereoLayout), c.expected);
            EXPECT_TRUE (unit->getSupportedChannelLayoutTags (c.scope, c.element).empty());
        }

        // The stereo layout request left the input format mono.
        EXPECT_EQ (formatOf (*unit, au::Scope::input).channelsPerFrame, 1u);
    }
}
