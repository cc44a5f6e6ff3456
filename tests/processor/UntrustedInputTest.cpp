/*
 * Feeds the processor input it cannot trust and checks that it refuses the input rather than
 * crashing or applying it. Broken Csound code must fail as a compile, whether it arrives by live
 * update or by restored project, and must leave either the previous engine or a dry pass-through
 * in place. Control values and knob ranges beyond a float must stay finite. ReaderLimits must
 * reject JSON or XML that is nested too deep or holds numbers the reader cannot hold, before it is
 * parsed. Deep-nesting cases run in a child process so that an overflow fails only that test.
 */
#include "ProcessorFixture.h"
#include "ReaderLimits.h"
#include "Utf8Base64.h"

#include <cmath>
#include <limits>

using namespace processortest;

namespace
{
    // Frames the XML as a header int, its UTF-8 byte count, the bytes and a closing zero, which is
    // the layout setStateInformation reads a saved state from. The count is in bytes, not
    // characters, so non-ASCII text stays aligned.
    juce::MemoryBlock stateBlock (const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8()));
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock stateWithCode (const juce::String& code)
    {
        // The code travels base64-encoded in the csdCode64 attribute, so quotes, angle brackets
        // and newlines in it cannot break the surrounding XML.
        return stateBlock ("<BRINDLEWAVER_STATE csdCode64=\""
                           + utf8ToBase64 (code) + "\"/>");
    }

    juce::String repeated (const juce::String& text, int times)
    {
        return juce::String::repeatedString (text, times);
    }

    struct BrokenCode
    {
        const char* name;
        juce::String code;
    };

    // Lets test output name a case by its label instead of dumping the struct's bytes.
    void PrintTo (const BrokenCode& c, std::ostream* os) { *os << c.name; }

    const juce::String silentInstrument = "outs a(0), a(0)";

    class BrokenCodeInTheHost : public testing::TestWithParam<BrokenCode>
    {
    protected:
        void SetUp() override
        {
            prepare (processor);
            ASSERT_TRUE (processor.updateCsoundCode (gainCsd()));
            processor.updateControlValue ("gain", 0.5);
            // Takes and drops the setup compile's result, so each test's takeCompileResult sees
            // only the outcome of its own update or restore.
            processor.takeCompileResult();
        }

        BrindlewaverAudioProcessor processor;
    };

    // Each of these crashed the host's process or never let go of it; now it is a failed compile.
    TEST_P (BrokenCodeInTheHost, AFailedUpdateKeepsTheCodeAndTheEngineThatPlays)
    {
        EXPECT_FALSE (processor.updateCsoundCode (GetParam().code));

        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->succeeded);
        EXPECT_TRUE (result->log.contains ("Brindlewaver:")) << result->log;
        // The failed code is not stored: the working gain code stays, and rendering still gives
        // the 0.5 pair that the gain engine produced.
        EXPECT_EQ (processor.getCsdCode(), gainCsd());
        EXPECT_EQ (render (processor), std::make_pair (0.5f, 0.5f));
    }

    TEST_P (BrokenCodeInTheHost, ARestoredProjectKeepsItsCodeAndPlaysNothingElse)
    {
        const auto block = stateWithCode (GetParam().code);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        const auto result = processor.takeCompileResult();
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->succeeded);
        // A restore keeps the broken code so that the project's code is not lost, but with no
        // engine running the input passes through unchanged.
        EXPECT_EQ (processor.getCsdCode(), GetParam().code) << "the project's code is not lost";
        EXPECT_FALSE (processor.isEngineRunning());
        EXPECT_EQ (render (processor, 0.25f, -0.5f), std::make_pair (0.25f, -0.5f)) << "dry";
    }

    // Case labels contain spaces, which test names may not, so the generator names each case by
    // its index and PrintTo shows the label in messages.
    INSTANTIATE_TEST_SUITE_P (
        Processor, BrokenCodeInTheHost,
        testing::Values (
            BrokenCode { "unclosed repeat in the score", testcsd::make (testcsd::header (32, 2), silentInstrument, "i 1 0 {") },
            BrokenCode { "score includes a missing file", testcsd::make (testcsd::header (32, 2), silentInstrument, "#include \"missing.sco\"\ni 1 0 1") },
            BrokenCode { "global division by zero", testcsd::make (testcsd::header (32, 2) + "\nifail = 1/0", silentInstrument) },
            BrokenCode { "file section without end", testcsd::passThrough (32).replace ("</CsoundSynthesizer>", "<CsFile filename=\"out.txt\">\nx\n</CsoundSynthesizer>") }),
        [] (const testing::TestParamInfo<BrokenCode>& p) { return "case" + std::to_string (p.index); });

    //==============================================================================
    TEST (UntrustedValues, AValueThatIsNotFiniteOrBeyondAFloatIsNotApplied)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        // Maps knob slot 0 to the gain channel with a range up to 1, so the slot's host parameter
        // and the channel both read 0.5.
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"gain","range_max":1})" }));
        processor.updateCsoundCode (gainCsd());
        processor.updateControlValue ("gain", 0.5);
        render (processor);

        constexpr auto infinity = std::numeric_limits<double>::infinity();

        // 3.5e38 is finite as a double but above the largest float, about 3.4e38. Each value must
        // leave the channel, the output and the host parameter at 0.5.
        for (const auto value : { 1.0e39, -1.0e39, 3.5e38, infinity, -infinity, std::numeric_limits<double>::quiet_NaN() })
        {
            processor.updateControlValue ("gain", value);

            EXPECT_EQ (processor.getChannelValues().at ("gain"), 0.5) << value;
            EXPECT_EQ (render (processor), std::make_pair (0.5f, 0.5f)) << value;
            EXPECT_EQ (parameter (processor, 0).getValue(), 0.5f) << value;
        }
    }

    TEST (UntrustedValues, ANumberWhoseExponentJucesReaderWouldWrapIsNotApplied)
    {
        // 4294967297 wraps round to 1 in 32 bits: the value would read as 10.
        BrindlewaverAudioProcessor processor;
        const auto block = stateBlock (R"(<BRINDLEWAVER_STATE><PARAMS gain="1e4294967297" level="1e0000000000001"/>)"
                                       R"(<NAMED_PARAMS><PARAM name="a b" value="-1e4294967297"/></NAMED_PARAMS></BRINDLEWAVER_STATE>)");
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        // The wrapped exponent is refused both for gain and for the named parameter, while the
        // leading zeros in level's exponent are harmless and give 10.
        EXPECT_EQ (processor.getChannelValues(), (ChannelValueMap { { "level", 10.0 } }));

        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"gain","range_max":1e4294967297})" }));
        // The same exponent in a knob range makes the knob list unreadable, so slot 0 stays
        // inactive.
        EXPECT_FALSE (processor.getAutomationMap (0).active) << "read as " << processor.getAutomationMap (0).rangeMax;
    }

    TEST (UntrustedValues, AKnobRangeBeyondAFloatNeverReachesCsoundOrTheHost)
    {
        BrindlewaverAudioProcessor processor;
        prepare (processor);
        // The gain range exceeds a float at both ends and the level range sits just inside it.
        // Both must still yield finite host values, rendered samples, channel values and
        // page-queue messages.
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"gain","range_min":-1e39,"range_max":1e39,"range_initial":0})",
                                                  R"({"channel":"level","range_min":-3e38,"range_max":3e38,"range_initial":1})" }));
        processor.updateCsoundCode (gainCsd());

        for (int slot = 0; slot < 2; ++slot)
            EXPECT_TRUE (std::isfinite (parameter (processor, slot).getValue())) << slot;

        parameter (processor, 0).setValueNotifyingHost (0.7f);
        parameter (processor, 1).setValueNotifyingHost (0.7f);
        const auto [left, right] = render (processor);

        EXPECT_TRUE (std::isfinite (left) && std::isfinite (right)) << left << " " << right;

        for (const auto& [channel, value] : processor.getChannelValues())
            EXPECT_TRUE (std::isfinite (value)) << channel;

        for (const auto& message : drainPageQueue (processor))
            EXPECT_TRUE (std::isfinite (message.value)) << message.parameterIndex;
    }

    //==============================================================================
    // A stack overflow takes the whole process down: these run in a child process of their own.
    TEST (UntrustedNesting, ADeepKnobListIsRefusedAsUnreadable)
    {
        // The threadsafe style runs the child as a fresh run of the test binary, so it does not
        // inherit other threads' state from this process.
        GTEST_FLAG_SET (death_test_style, "threadsafe");

        EXPECT_EXIT ({
            BrindlewaverAudioProcessor processor;
            processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"a"})" }));
            processor.mapKnobsFromUiJson ("[{\"parameters\":[{\"channel\":\"b\"}]}," + repeated ("[", 70000) + "]");
            std::exit (processor.getAutomationMap (0).active ? 1 : 0);
        },
                     testing::ExitedWithCode (0), "");
    }

    TEST (UntrustedNesting, ADeepStateIsRefusedAsUnreadable)
    {
        GTEST_FLAG_SET (death_test_style, "threadsafe");

        EXPECT_EXIT ({
            BrindlewaverAudioProcessor processor;
            processor.setCsdCode ("kept");
            const auto block = stateBlock ("<BRINDLEWAVER_STATE csdCode=\"lost\">" + repeated ("<a>", 40000)
                                           + repeated ("</a>", 40000) + "</BRINDLEWAVER_STATE>");
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            std::exit (processor.getCsdCode() == "kept" ? 0 : 1);
        },
                     testing::ExitedWithCode (0), "");
    }

    TEST (ReaderLimits, TextThatOnlyLooksBeyondTheLimitsIsRead)
    {
        const auto deepJson = [] (int depth) { return repeated ("[", depth) + repeated ("]", depth); };
        const auto deepXml = [] (int depth) { return (repeated ("<a>", depth) + repeated ("</a>", depth)).toStdString(); };
        const auto knobWithMax = [] (const char* max) { return knobList ({ (juce::String (R"({"channel":"a","range_max":)") + max + "}").toRawUTF8() }); };

        struct JsonCase
        {
            juce::String text;
            bool within;
        };

        // Depth 64 is the limit, and nesting counts across objects and arrays alike. Brackets
        // inside double- or single-quoted strings do not count, even after an escaped quote, and a
        // thousand siblings are still shallow.
        for (const auto& [text, within] : { JsonCase { deepJson (64), true }, JsonCase { deepJson (65), false },
                                            JsonCase { "{\"a\":{\"b\":" + deepJson (63) + "}}", false },
                                            JsonCase { "[\"" + repeated ("[{", 100) + "\"]", true },
                                            JsonCase { "[\"\\\"" + repeated ("[", 100) + "\"]", true },
                                            JsonCase { "['" + repeated ("{", 100) + "']", true },
                                            JsonCase { repeated ("[]", 1000), true },
                                            // The reader collects a number's leading digits in 64 bits.
                                            JsonCase { knobWithMax ("999999999999999999"), true },
                                            JsonCase { knobWithMax ("-999999999999999999"), true },
                                            JsonCase { knobWithMax ("9999999999999999999"), false },
                                            JsonCase { knobWithMax ("-33333333333333333333.5"), false },
                                            JsonCase { knobWithMax ("0.33333333333333333333333"), true },
                                            JsonCase { knobWithMax ("1e-0000000000000000000000300"), true },
                                            JsonCase { knobWithMax ("1e-3333333333"), false },
                                            JsonCase { "[\"33333333333333333333333\"]", true } })
        {
            EXPECT_EQ (ReaderLimits::jsonIsWithin (text), within) << text.substring (0, 80);
        }

        struct XmlCase
        {
            std::string text;
            bool within;
        };

        // XML depth is limited to 64 the same way. Text inside attribute values, comments, CDATA,
        // a doctype or a processing instruction adds no depth.
        for (const auto& [text, within] : { XmlCase { deepXml (64), true }, XmlCase { deepXml (65), false },
                                            XmlCase { "<r>" + std::string (repeated ("<a/>", 1000).toRawUTF8()) + "</r>", true },
                                            XmlCase { "<r>" + std::string (repeated ("<a x=\"1\" />", 100).toRawUTF8()) + "</r>", true },
                                            XmlCase { "<r a='>" + deepXml (100) + "'/>", true },
                                            XmlCase { "<r><!--" + deepXml (100) + "--></r>", true },
                                            XmlCase { "<r><![CDATA[" + deepXml (100) + "]]></r>", true },
                                            XmlCase { "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true },
                                            XmlCase { "<?xml " + deepXml (100) + "?>", true } })
        {
            EXPECT_EQ (ReaderLimits::xmlIsWithin (text.data(), text.size()), within) << text.substr (0, 80);
        }
    }

    TEST (ReaderLimits, AKnobListWithANumberTooLongForTheReaderIsUnreadable)
    {
        BrindlewaverAudioProcessor processor;
        // 1e19 is beyond the signed 64-bit range, so the list is refused and slot 0 stays
        // inactive.
        processor.mapKnobsFromUiJson (knobList ({ R"({"channel":"a","range_max":10000000000000000000})" }));

        EXPECT_FALSE (processor.getAutomationMap (0).active) << "read as " << processor.getAutomationMap (0).rangeMax;
    }
}
