/*
 * End-to-end tests of the built VST3 plug-in as a host sees it: the parameters it publishes, the
 * bus layouts it accepts, a state saved by one instance and restored into another, rejection of
 * damaged state, audio through the default layout, and projects whose code is broken. A test
 * builds state with stateText (code and knob list in Base64, channel values as PARAMS attributes),
 * wraps it with pluginStateBlock and hostStateHolding, and hands it in with restoreState. Message
 * pumping then lets the plug-in apply it and report its slot names. Audio checks render two tones
 * and look for the output as a scaled copy of the input, possibly delayed.
 */
#include "HostedPlugin.h"

#include "engine/TestCsds.h"

#include <gtest/gtest.h>

using namespace hosttest;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // The number of parameter slots the plug-in publishes; slots not bound to a knob are named
    // "---".
    constexpr int numSlots = 30;

    /** Output = input × the control channel "gain". */
    juce::String gainCsd()
    {
        // The level comes from the channel "gain", read each control period, so a restored gain of
        // 0.5 halves both outputs.
        return testcsd::make (testcsd::header (32, 2), "kgain chnget \"gain\"\na1, a2 ins\nouts a1 * kgain, a2 * kgain");
    }

    juce::String base64 (const juce::String& text)
    {
        // Standard Base64 of the UTF-8 bytes, the form the state's attributes hold and the form
        // the saved attributes are compared against.
        return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    /** The plug-in's state text: code and knob list in Base64, channel values as attributes. */
    juce::String stateText (const juce::String& code, const juce::String& knobs, const juce::String& params)
    {
        // PARAMS closes itself after the given attributes; with empty params it reads <PARAMS />.
        return R"(<?xml version="1.0" encoding="UTF-8"?> <BRINDLEWAVER_STATE csdCode64=")" + base64 (code)
             + R"(" uiJson64=")" + base64 (knobs) + R"("><PARAMS )" + params + "/></BRINDLEWAVER_STATE>";
    }

    // The knobs start at gain 1 and mix 0; the saved values 0.5 and 0.75 must win over them.
    const juce::String gainKnobs = R"([{"parameters":[)"
                                   R"({"channel":"gain","text":"Gain","range_min":0,"range_max":2,"range_initial":1},)"
                                   R"({"channel":"mix","text":"Mix","range_min":0,"range_max":1,"range_initial":0}]}])";
    // The gain the saved state sets; expectGainOf checks the audio against it.
    constexpr float savedGain = 0.5f;

    /** The slots' names as one text, which a failing check prints readably. */
    juce::String namesOf (juce::AudioPluginInstance& plugin)
    {
        return slotNames (plugin).joinIntoString (", ");
    }

    juce::String expectedGainStateNames()
    {
        // The two knobs of gainKnobs fill the first slots in order; the remaining 28 of the 30
        // stay unbound.
        juce::StringArray names { "Gain", "Mix" };

        while (names.size() < numSlots)
            names.add ("---");

        return names.joinIntoString (", ");
    }

    /** Two different tones, so that a swapped or silenced channel shows. */
    juce::AudioBuffer<float> stereoTones (int frames)
    {
        juce::AudioBuffer<float> tones (2, frames);

        for (int i = 0; i < frames; ++i)
        {
            // A 440 Hz tone at 0.5 on the left and a 1000 Hz tone at 0.3 with a phase offset on
            // the right, so neither channel equals the other.
            const auto t = static_cast<double> (i) / sampleRate;
            tones.setSample (0, i, static_cast<float> (0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t)));
            tones.setSample (1, i, static_cast<float> (0.3 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t + 1.0)));
        }

        return tones;
    }

    /** The smallest delay, up to maxDelay frames, after which every output frame is gain × the
        input frame that many frames earlier; none when there is no such delay. */
    std::optional<int> delayOfScaledCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                          float gain, int maxDelay)
    {
        // Tries delays from 0 upward and returns the first that fits; frames before the delay are
        // not compared, so a lagging output's leading frames do not count.
        for (int delay = 0; delay <= maxDelay; ++delay)
        {
            bool matches = true;

            for (int channel = 0; channel < 2 && matches; ++channel)
                for (int i = delay; i < output.getNumSamples() && matches; ++i)
                    matches = std::abs (output.getSample (channel, i) - gain * input.getSample (channel, i - delay)) < 1.0e-6f;

            if (matches)
                return delay;
        }

        return std::nullopt;
    }

    void expectGainOf (juce::AudioPluginInstance& plugin, float gain)
    {
        // 16 blocks of input with up to 4 blocks of allowed delay leaves at least 12 blocks, 6144
        // frames, that must match.
        const auto input = stereoTones (16 * blockSize);
        const auto output = render (plugin, input, blockSize);

        EXPECT_TRUE (delayOfScaledCopy (input, output, gain, 4 * blockSize).has_value())
            << "the output is not " << gain << " x the input after the engine's lag";
    }

    /** An instance restored from a state that the first instance of the plug-in saved after it
        had been given the gain code, the knob list and the channel values. */
    std::unique_ptr<juce::AudioPluginInstance> instanceRestoredFromAnotherOnesSave()
    {
        juce::MemoryBlock saved;

        {
            // The first instance lives only in this scope, so it is destroyed before the fresh one
            // exists; the two share nothing but the saved bytes.
            const auto first = createInstance();

            if (first == nullptr)
                return nullptr;

            restoreState (*first, hostStateHolding (pluginStateBlock (stateText (gainCsd(), gainKnobs, R"(gain="0.5" mix="0.75")"))));
            // Runs the message loop for 50 ms before saving, so work the restore posted to the
            // message thread can run first.
            pumpMessagesFor (50);
            saved = saveState (*first);
        }

        auto fresh = createInstance();

        // A null instance is passed on as it is; each caller's ASSERT_NE reports it.
        if (fresh != nullptr)
            restoreState (*fresh, saved);

        return fresh;
    }

    //==============================================================================
    TEST (VST3Hosting, TheBundlePublishesThirtyUnboundSlotsBesidesTheClientsBypass)
    {
        EXPECT_EQ (describeBundle().name, "Brindlewaver");

        const auto plugin = createInstance();
        ASSERT_NE (plugin, nullptr);

        EXPECT_NE (plugin->getBypassParameter(), nullptr) << "JUCE's VST3 client adds a bypass of its own";
        // 30 slots plus the client's bypass; slotNames drops the bypass, leaving 30 names that
        // must all be unbound.
        EXPECT_EQ (plugin->getParameters().size(), numSlots + 1);

        const auto names = slotNames (*plugin);
        EXPECT_EQ (names.size(), numSlots);

        for (const auto& name : names)
            EXPECT_EQ (name, "---");
    }

    TEST (VST3Hosting, AcceptsMonoOrStereoInWithStereoOutOnly)
    {
        using Set = juce::AudioChannelSet;

        struct Case
        {
            const char* name;
            Set input, output;
            bool accepted;
        };

        // Only mono or stereo in with stereo out is accepted; every other pairing listed here must
        // be refused.
        const Case cases[] = {
            { "mono in, stereo out", Set::mono(), Set::stereo(), true },
            { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
            { "stereo in, mono out", Set::stereo(), Set::mono(), false },
            { "mono in, mono out", Set::mono(), Set::mono(), false },
            { "three channels in", Set::createLCR(), Set::stereo(), false },
            { "four channels in", Set::quadraphonic(), Set::stereo(), false },
            { "four channels out", Set::stereo(), Set::quadraphonic(), false },
        };

        const auto plugin = createInstance();
        ASSERT_NE (plugin, nullptr);

        for (const auto& c : cases)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.input);
            layout.outputBuses.add (c.output);

            // The query and the setter must give the same answer for each case.
            EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted) << c.name;
            EXPECT_EQ (plugin->setBusesLayout (layout), c.accepted) << c.name;

            if (c.accepted)
            {
                // After an accepted layout the input has the requested width (1 channel for mono,
                // 2 for stereo) and the output has 2.
                EXPECT_EQ (plugin->getTotalNumInputChannels(), c.input.size()) << c.name;
                EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2) << c.name;
            }
        }
    }

    TEST (VST3Hosting, AStateSavedByOneInstanceRestoresIntoAFreshOne)
    {
        const auto plugin = instanceRestoredFromAnotherOnesSave();
        ASSERT_NE (plugin, nullptr);

        // Slot names reach the host as notices on the message thread, so the loop runs until they
        // appear; if they never do, the check below prints both name lists.
        pumpMessagesUntil ([&] { return namesOf (*plugin) == expectedGainStateNames(); });
        EXPECT_EQ (namesOf (*plugin), expectedGainStateNames());

        const auto slots = slotParameters (*plugin);
        // Slots hold normalised values: 0.5 in a range of 0 to 2 is (0.5 − 0) / 2 = 0.25, and 0.75
        // in 0 to 1 stays 0.75.
        EXPECT_FLOAT_EQ (slots[0]->getValue(), 0.25f) << "gain 0.5 of 0..2, not the knob's initial 1";
        EXPECT_FLOAT_EQ (slots[1]->getValue(), 0.75f);

        ASSERT_TRUE (prepare (*plugin, juce::AudioChannelSet::stereo(), sampleRate, blockSize));
        // The audio must follow the saved gain of 0.5, not the knob's initial 1.
        expectGainOf (*plugin, savedGain);
    }

    TEST (VST3Hosting, TheSavedComponentStateIsThePluginsStateBlock)
    {
        const auto plugin = instanceRestoredFromAnotherOnesSave();
        ASSERT_NE (plugin, nullptr);

        const auto componentState = componentStateIn (saveState (*plugin));
        const auto root = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), static_cast<int> (componentState.getSize()));
        ASSERT_NE (root, nullptr);

        EXPECT_TRUE (root->hasTagName ("BRINDLEWAVER_STATE"));
        // The code and the knob list come back exactly as they were handed in, compared as Base64
        // text.
        EXPECT_EQ (root->getStringAttribute ("csdCode64"), base64 (gainCsd()));
        EXPECT_EQ (root->getStringAttribute ("uiJson64"), base64 (gainKnobs));
        ASSERT_NE (root->getChildByName ("PARAMS"), nullptr);
        // Channel values are saved as plain values, not normalised ones: 0.5 and not 0.25.
        EXPECT_EQ (root->getChildByName ("PARAMS")->getDoubleAttribute ("gain"), 0.5);
        EXPECT_EQ (root->getChildByName ("PARAMS")->getDoubleAttribute ("mix"), 0.75);
    }

    TEST (VST3Hosting, GarbageStateChangesNothing)
    {
        const auto plugin = instanceRestoredFromAnotherOnesSave();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return namesOf (*plugin) == expectedGainStateNames(); }));

        // The state after a good restore; after every bad input below, the saved bytes must still
        // equal this.
        const auto before = saveState (*plugin);

        // Each would, if it were taken, bring other code and a knob named "Other".
        const auto otherText = stateText (testcsd::passThrough (32), R"([{"parameters":[{"channel":"x","text":"Other"}]}])", R"(gain="1.0")");
        const auto otherBlock = pluginStateBlock (otherText);

        // A fixed seed gives the same 256 random bytes on every run.
        juce::Random random (20240611);
        juce::MemoryBlock noise (256);
        random.fillBitsRandomly (noise.getData(), noise.getSize());

        auto wrongMagic = otherBlock;
        // Flips the lowest bit of the first byte, the low byte of the little-endian magic, and
        // changes nothing else.
        static_cast<char*> (wrongMagic.getData())[0] ^= 0x01;

        // Each entry damages a single layer of the same otherText: the bytes as a whole, their
        // length, the magic, the length field (0, or 0xfffffff0 read as -16), the XML, or the root
        // element's name.
        const std::pair<const char*, juce::MemoryBlock> componentStates[] = {
            { "random bytes", noise },
            { "cut in half", juce::MemoryBlock (otherBlock.getData(), otherBlock.getSize() / 2) },
            { "wrong magic", wrongMagic },
            { "zero length", pluginStateBlock (otherText, 0u) },
            { "negative length", pluginStateBlock (otherText, 0xfffffff0u) },
            { "not XML", pluginStateBlock ("BRINDLEWAVER_STATE csdCode64=" + base64 (gainCsd())) },
            { "other root", pluginStateBlock (otherText.replace ("BRINDLEWAVER_STATE", "OTHER_STATE")) },
        };

        for (const auto& [name, componentState] : componentStates)
        {
            restoreState (*plugin, hostStateHolding (componentState));
            // Gives any notice a bad restore might post 20 ms to arrive before the checks.
            pumpMessagesFor (20);

            EXPECT_TRUE (saveState (*plugin) == before) << name;
            EXPECT_EQ (namesOf (*plugin), expectedGainStateNames()) << name;
        }

        // Bytes that are not even a host state reach the plug-in not at all.
        restoreState (*plugin, noise);
        EXPECT_TRUE (saveState (*plugin) == before) << "noise as host state";

        ASSERT_TRUE (prepare (*plugin, juce::AudioChannelSet::stereo(), sampleRate, blockSize));
        // After all of this, the plug-in still plays at the saved gain of 0.5.
        expectGainOf (*plugin, savedGain);
    }

    TEST (VST3Hosting, TheDefaultLayoutCarriesBothChannelsInAnyBlockLength)
    {
        // As a host that never renegotiates the layout: the plug-in's own default, prepared as is.
        const auto halving = testcsd::make (testcsd::header (32, 2), "a1, a2 ins\nouts a1 * 0.5, a2 * 0.5");

        struct Case
        {
            const char* name;
            juce::String code;
            float gain;
            int blockSize;
        };

        // Block sizes of 512 and 8192 are 16 and 256 periods of ksmps 32, both whole numbers, so
        // no case expects any lag.
        const Case cases[] = {
            { "no code", {}, 1.0f, blockSize },
            { "halving code", halving, 0.5f, blockSize },
            { "halving code, blocks of 8192", halving, 0.5f, 8192 },
        };

        for (const auto& c : cases)
        {
            const auto plugin = createInstance();
            ASSERT_NE (plugin, nullptr);

            const auto layout = plugin->getBusesLayout();
            EXPECT_EQ (layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo()) << c.name;
            EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo()) << c.name;

            if (c.code.isNotEmpty())
            {
                // With an empty knob list and no params, stateText gives an empty uiJson64 and
                // <PARAMS />.
                restoreState (*plugin, hostStateHolding (pluginStateBlock (stateText (c.code, {}, {}))));
                pumpMessagesFor (50);
            }

            plugin->setRateAndBufferSizeDetails (sampleRate, c.blockSize);
            plugin->prepareToPlay (sampleRate, c.blockSize);
            // Both input channels must be live in the default layout; otherwise render would copy
            // only the left channel and the right would come in silent.
            ASSERT_EQ (plugin->getTotalNumInputChannels(), 2) << c.name;

            const auto input = stereoTones (16 * c.blockSize);
            const auto output = render (*plugin, input, c.blockSize);
            // Released before the next case creates its own instance.
            plugin->releaseResources();

            // Blocks of whole control periods play without any lag.
            EXPECT_EQ (delayOfScaledCopy (input, output, c.gain, 0), std::optional<int> (0)) << c.name;
        }
    }

    TEST (VST3Hosting, AProjectWithBrokenCodeOpensAndStaysQuiet)
    {
        const auto silent = juce::String ("outs a(0), a(0)");
        // Each code fails in a different place: an unclosed repeat block in the score, a score
        // include of a file that does not exist, a division by zero in global orchestra code, and
        // a CsFile section with no closing tag.
        const std::pair<const char*, juce::String> brokenCodes[] = {
            { "unclosed repeat in the score", testcsd::make (testcsd::header (32, 2), silent, "i 1 0 {") },
            { "score includes a missing file", testcsd::make (testcsd::header (32, 2), silent, "#include \"missing.sco\"\ni 1 0 1") },
            { "global division by zero", testcsd::make (testcsd::header (32, 2) + "\nifail = 1/0", silent) },
            { "file section without end", gainCsd().replace ("</CsoundSynthesizer>", "<CsFile filename=\"out.txt\">\nx\n</CsoundSynthesizer>") },
        };

        for (const auto& [name, code] : brokenCodes)
        {
            // As a host opens a project: a new instance, the state, then the audio.
            const auto plugin = createInstance();
            ASSERT_NE (plugin, nullptr);

            restoreState (*plugin, hostStateHolding (pluginStateBlock (stateText (code, gainKnobs, R"(gain="0.5")"))));
            pumpMessagesFor (20);

            const auto componentState = componentStateIn (saveState (*plugin));
            const auto root = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), static_cast<int> (componentState.getSize()));
            ASSERT_NE (root, nullptr) << name;
            // The saved state still holds the broken code exactly as given.
            EXPECT_EQ (root->getStringAttribute ("csdCode64"), base64 (code)) << name << ": the project keeps its code";

            ASSERT_TRUE (prepare (*plugin, juce::AudioChannelSet::stereo(), sampleRate, blockSize)) << name;
            const auto input = stereoTones (4 * blockSize);
            const auto output = render (*plugin, input, blockSize);
            // Gain 1 with no delay: the input reaches the output unchanged, not silenced and not
            // at the knob's 0.5.
            EXPECT_EQ (delayOfScaledCopy (input, output, 1.0f, 0), 0) << name << ": the audio passes dry";
        }
    }
}
