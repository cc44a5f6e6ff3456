#include "PageScripts.h"

#include <gtest/gtest.h>

namespace
{
    juce::String fromBase64 (const juce::String& text)
    {
        juce::MemoryOutputStream bytes;
        EXPECT_TRUE (juce::Base64::convertFromBase64 (bytes, text));
        return bytes.toUTF8();
    }

    TEST (PageScripts, EscapingKeepsQuotesBackslashesAndLineFeedsAndDropsCarriageReturns)
    {
        EXPECT_EQ (PageScripts::escape ("it's a \\ path\r\nnext"), "it\\'s a \\\\ path\\nnext");
        EXPECT_EQ (PageScripts::escape ("\\'"), "\\\\\\'");
        EXPECT_EQ (PageScripts::escape ("\\n"), "\\\\n") << "an escaped n stays two characters";
    }

    TEST (PageScripts, KnobMovesUseSixSignificantDigits)
    {
        struct Case { float value; const char* text; };

        for (const auto& c : { Case { 0.5f, "0.5" }, Case { 440.0f, "440" }, Case { 0.1f, "0.1" },
                               Case { 1234567.0f, "1.23457e+06" }, Case { 0.00001f, "1e-05" }, Case { -3.25f, "-3.25" } })
        {
            EXPECT_EQ (PageScripts::updateKnob ("gain", c.value),
                       juce::String ("if(typeof updateKnobFromHost === 'function') { updateKnobFromHost('gain', ") + c.text + "); }");
        }

        EXPECT_EQ (PageScripts::updateKnob ("it's\n", 1.0f),
                   "if(typeof updateKnobFromHost === 'function') { updateKnobFromHost('it\\'s\\n', 1); }");
    }

    TEST (PageScripts, MetersUseThreeDecimals)
    {
        EXPECT_EQ (PageScripts::updateMeters (0.0f, 0.5f), "if(typeof updateMeters === 'function') { updateMeters(0.000, 0.500); }");
        EXPECT_EQ (PageScripts::updateMeters (0.12345f, 1.25f), "if(typeof updateMeters === 'function') { updateMeters(0.123, 1.250); }");
    }

    TEST (PageScripts, CompileStatusSendsTheLogOnlyOnFailure)
    {
        EXPECT_EQ (PageScripts::bridgeStatus (true, "whatever Csound said"),
                   "if(typeof handleBridgeStatus === 'function') { handleBridgeStatus(true, 'Compilation Success'); }");
        EXPECT_EQ (PageScripts::bridgeStatus (false, "error: 'x'\r\nline 2\\"),
                   "if(typeof handleBridgeStatus === 'function') { handleBridgeStatus(false, 'error: \\'x\\'\\nline 2\\\\'); }");
    }

    TEST (PageScripts, TheSessionCarriesTheKnobListAndTheValuesInBase64)
    {
        const juce::String knobs = "[{\"parameters\":[]}]";
        const auto script = PageScripts::restoreSession (knobs, { { "b", 0.25 }, { "a", 1.0 } });
        const juce::String prefix = "if(typeof restoreSessionFromHost === 'function') { restoreSessionFromHost('";

        ASSERT_TRUE (script.startsWith (prefix));
        ASSERT_TRUE (script.endsWith ("'); }"));
        const auto arguments = juce::StringArray::fromTokens (script.fromFirstOccurrenceOf (prefix, false, false)
                                                                    .upToLastOccurrenceOf ("'); }", false, false), "'", "");
        ASSERT_EQ (arguments.size(), 3) << script; // knobs, ", ", values

        EXPECT_EQ (fromBase64 (arguments[0]), knobs);
        EXPECT_EQ (arguments[1], ", ");
        EXPECT_EQ (fromBase64 (arguments[2]), "{\r\n  \"a\": 1.0,\r\n  \"b\": 0.25\r\n}");

        const auto empty = PageScripts::restoreSession (knobs, {});
        const auto emptyValues = fromBase64 (empty.fromLastOccurrenceOf ("', '", false, false).upToFirstOccurrenceOf ("'", false, false));
        EXPECT_TRUE (juce::JSON::parse (emptyValues).getDynamicObject() != nullptr) << emptyValues;
        EXPECT_EQ (juce::JSON::parse (emptyValues).getDynamicObject()->getProperties().size(), 0);
    }
}
