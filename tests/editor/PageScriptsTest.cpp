/*
 * Checks the JavaScript texts the editor sends its page: how quotes, backslashes and line breaks
 * are escaped, how knob and meter numbers are formatted, what the compile status carries, and how
 * the session is packed as base64. The second group writes the scripts into one file after page
 * functions that record their arguments, runs that file with node, and compares what arrived with
 * what was sent. The inputs include control characters, characters beyond 16 bits, U+2028 and
 * non-finite numbers.
 */
#include "PageScripts.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    // Checking the decode with an EXPECT makes malformed base64 fail the test instead of quietly
    // comparing partial text.
    juce::String fromBase64 (const juce::String& text)
    {
        juce::MemoryOutputStream bytes;
        EXPECT_TRUE (juce::Base64::convertFromBase64 (bytes, text));
        return bytes.toUTF8();
    }

    TEST (PageScripts, EscapingKeepsQuotesBackslashesAndLineFeedsAndDropsCarriageReturns)
    {
        // Traced: the quote becomes \', the backslash becomes \\, the \r is dropped and the \n
        // becomes backslash-n, giving the expected text.
        EXPECT_EQ (PageScripts::escape ("it's a \\ path\r\nnext"), "it\\'s a \\\\ path\\nnext");
        EXPECT_EQ (PageScripts::escape ("\\'"), "\\\\\\'");
        // Each backslash is doubled before anything else is read, so input that already looks like
        // an escape cannot merge into a different one.
        EXPECT_EQ (PageScripts::escape ("\\n"), "\\\\n") << "an escaped n stays two characters";
    }

    TEST (PageScripts, KnobMovesUseSixSignificantDigits)
    {
        struct Case
        {
            float value;
            const char* text;
        };

        // These values show six significant digits that switch to an exponent when they are large
        // or small: 1234567 becomes 1.23457e+06 and 0.00001 becomes 1e-05. A float 0.1 still
        // prints as 0.1, and whole numbers such as 440 get no decimal point.
        for (const auto& c : { Case { 0.5f, "0.5" }, Case { 440.0f, "440" }, Case { 0.1f, "0.1" },
                               Case { 1234567.0f, "1.23457e+06" }, Case { 0.00001f, "1e-05" }, Case { -3.25f, "-3.25" } })
        {
            EXPECT_EQ (PageScripts::updateKnob ("gain", c.value),
                       juce::String ("if(typeof updateKnobFromHost === 'function') { updateKnobFromHost('gain', ") + c.text + "); }");
        }

        // The channel name is escaped in the same way as free text, so a quote or a line feed in
        // it cannot end the string literal early.
        EXPECT_EQ (PageScripts::updateKnob ("it's\n", 1.0f),
                   "if(typeof updateKnobFromHost === 'function') { updateKnobFromHost('it\\'s\\n', 1); }");
    }

    TEST (PageScripts, MetersUseThreeDecimals)
    {
        // Meters always print three fixed decimals: 0 becomes 0.000 and 0.12345 becomes 0.123.
        EXPECT_EQ (PageScripts::updateMeters (0.0f, 0.5f), "if(typeof updateMeters === 'function') { updateMeters(0.000, 0.500); }");
        EXPECT_EQ (PageScripts::updateMeters (0.12345f, 1.25f), "if(typeof updateMeters === 'function') { updateMeters(0.123, 1.250); }");
    }

    TEST (PageScripts, CompileStatusSendsTheLogOnlyOnFailure)
    {
        // On success the log is replaced by a fixed message, so whatever Csound printed never
        // reaches the page.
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
        // Splitting on single quotes works because base64 holds no quotes, so the three tokens are
        // the knob list, the ", " between the arguments, and the values.
        const auto arguments = juce::StringArray::fromTokens (script.fromFirstOccurrenceOf (prefix, false, false)
                                                                  .upToLastOccurrenceOf ("'); }", false, false),
                                                              "'", "");
        ASSERT_EQ (arguments.size(), 3) << script; // knobs, ", ", values

        EXPECT_EQ (fromBase64 (arguments[0]), knobs);
        EXPECT_EQ (arguments[1], ", ");
        // The keys come out sorted, with "a" before "b" even though "b" was given first, in JUCE's
        // layout of CRLF line ends and two-space indents, and 1.0 keeps its decimal.
        EXPECT_EQ (fromBase64 (arguments[2]), "{\r\n  \"a\": 1.0,\r\n  \"b\": 0.25\r\n}");

        const auto empty = PageScripts::restoreSession (knobs, {});
        // An empty map must still decode to an empty JSON object rather than an empty string, or
        // JSON.parse on the page would throw.
        const auto emptyValues = fromBase64 (empty.fromLastOccurrenceOf ("', '", false, false).upToFirstOccurrenceOf ("'", false, false));
        EXPECT_TRUE (juce::JSON::parse (emptyValues).getDynamicObject() != nullptr) << emptyValues;
        EXPECT_EQ (juce::JSON::parse (emptyValues).getDynamicObject()->getProperties().size(), 0);
    }
}

// The texts as the page receives them: evaluated by a real JavaScript engine (node) with page
// functions that decode and parse their arguments as the page does, and report what arrived.
namespace
{
    // These functions decode and parse the arguments as the page does and push a record for each
    // call into arrived, so each script that runs adds exactly one entry.
    const juce::String pageFunctions = R"(
        const arrived = [];
        const fromBase64 = (text) => Buffer.from (text, 'base64').toString ('utf8');
        function restoreSessionFromHost (knobs, values) {
            arrived.push ({ call: 'session', knobs: fromBase64 (knobs), values: JSON.parse (fromBase64 (values)) });
        }
        function updateKnobFromHost (channel, value) { arrived.push ({ call: 'knob', channel, value }); }
        function handleBridgeStatus (ok, message) { arrived.push ({ call: 'status', ok, message }); }
        function updateMeters (left, right) { arrived.push ({ call: 'meters', left, right }); }
    )";

    /** Runs each script in node, one after another; returns what the page functions received, or
        the engine's complaint. */
    juce::var evaluateInJavaScript (const juce::StringArray& scripts)
    {
        juce::String program = pageFunctions;

        for (const auto& script : scripts)
            program << "try { " << script << "\n} catch (error) { arrived.push ({ call: 'error', error: String (error) }); }\n";

        // The one output is the JSON of everything that arrived, which the caller parses back.
        program << "process.stdout.write (JSON.stringify (arrived));\n";

        const auto file = juce::File::createTempFile (".js");
        EXPECT_TRUE (file.replaceWithText (program, false, false, "\n"));

        juce::ChildProcess node;
        // Node is started from the path in BRINDLEWAVER_NODE, and only its stdout is captured, so
        // the parse below sees nothing but the JSON.
        EXPECT_TRUE (node.start (juce::StringArray { BRINDLEWAVER_NODE, file.getFullPathName() }, juce::ChildProcess::wantStdOut));
        // This reads until node exits, so the file is deleted only after node has finished with
        // it.
        const auto output = node.readAllProcessOutput();
        file.deleteFile();
        return juce::JSON::parse (output);
    }

    // These names are chosen to test the escaping: a bell and other control characters, tab, both
    // kinds of quote, a backslash, a line feed, accented letters, a character beyond 16 bits,
    // U+2028, DEL, and a closing script tag.
    const juce::StringArray awkwardNames { juce::String::charToString (7) + "bell", juce::String::charToString (1),
                                           "tab\there", "quote'd", "dq\"", "back\\slash", "line\nfeed", "é ü",
                                           juce::String::charToString (0x1f600), juce::String::charToString (0x2028),
                                           juce::String::charToString (0x7f), "</script>" };

    TEST (PageScripts, EveryScriptParsesInJavaScriptAndDeliversItsArgumentsIntact)
    {
        ChannelValueMap values;
        juce::StringArray scripts;

        for (int i = 0; i < awkwardNames.size(); ++i)
        {
            // Session values are i + 0.5 and knob values are i + 0.25, so a value that lands in
            // the wrong place cannot pass.
            values[awkwardNames[i]] = i + 0.5;
            scripts.add (PageScripts::updateKnob (awkwardNames[i], (float) i + 0.25f));
        }

        const juce::String knobs = R"([{"parameters":[{"channel":"a\u0007","text":"x"}]}])";
        scripts.insert (0, PageScripts::restoreSession (knobs, values));
        scripts.add (PageScripts::bridgeStatus (false, awkwardNames.joinIntoString ("\r\n")));

        const auto arrived = evaluateInJavaScript (scripts);
        // A missing entry means one of the scripts never ran its page function.
        ASSERT_EQ (arrived.size(), scripts.size()) << juce::JSON::toString (arrived);

        EXPECT_EQ (arrived[0]["call"].toString(), "session") << juce::JSON::toString (arrived[0]);
        EXPECT_EQ (arrived[0]["knobs"].toString(), knobs);

        for (int i = 0; i < awkwardNames.size(); ++i)
        {
            EXPECT_EQ ((double) arrived[0]["values"][juce::Identifier (awkwardNames[i])], i + 0.5) << awkwardNames[i];
            EXPECT_EQ (arrived[i + 1]["channel"].toString(), awkwardNames[i]) << juce::JSON::toString (arrived[i + 1]);
            EXPECT_EQ ((double) arrived[i + 1]["value"], i + 0.25);
        }

        // The message was joined with CRLF but arrives joined with LF alone, because escaping
        // drops carriage returns.
        EXPECT_EQ (arrived[scripts.size() - 1]["message"].toString(), awkwardNames.joinIntoString ("\n"));
    }

    TEST (PageScripts, NonFiniteNumbersReachThePageAsZero)
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        const auto arrived = evaluateInJavaScript ({ PageScripts::restoreSession ("[]", { { "a", (double) nan }, { "b", (double) -inf }, { "c", 2.0 } }),
                                                     PageScripts::updateKnob ("k", nan),
                                                     PageScripts::updateKnob ("k", inf),
                                                     PageScripts::updateMeters (nan, -inf),
                                                     PageScripts::updateMeters (inf, 0.5f) });

        // NaN and both infinities arrive as 0 wherever they appear, in session values, knob moves
        // and meters, while the finite values 2 and 0.5 pass through unchanged.
        EXPECT_EQ (juce::JSON::toString (arrived, true),
                   R"([{"call": "session", "knobs": "[]", "values": {"a": 0, "b": 0, "c": 2}}, )"
                   R"({"call": "knob", "channel": "k", "value": 0}, {"call": "knob", "channel": "k", "value": 0}, )"
                   R"({"call": "meters", "left": 0, "right": 0}, {"call": "meters", "left": 0, "right": 0.5}])");
    }
}
