/*
 * Tests WebViewProtocol's line format: makeLine joins fields into a single newline-terminated line
 * that parseLine splits back into exactly the same fields, and takeCompleteLines removes whole
 * lines from a receive buffer while leaving a trailing partial line in place.
 */
#include "WebViewProtocol.h"

#include <gtest/gtest.h>

namespace
{
    struct FieldCase
    {
        const char* name;
        std::string text;
    };

    // The cases hold every character the format must carry: line feeds, carriage returns, tabs and
    // backslashes, alone, at the end or looking like escapes, plus multi-byte UTF-8.
    const FieldCase fieldCases[] = {
        { "empty", "" },
        { "plain address", "https://example.invalid/host-ui/?t=1&uid=00ff&v=1.0.1" },
        { "multi-line script", "updateKnobs('a\\nb');\nupdateMeters(1, 2);\r\n" },
        { "tabs inside a field", "a\tb\t\tc" },
        { "escape-like text", "\\n is not a line feed, \\\\ is not one backslash" },
        { "trailing backslash", "ends with \\" },
        { "only separators", "\n\r\t\\" },
        { "non-ASCII", "Verbindung abgelehnt \xE2\x80\x94 \xE6\x8E\xA5\xE7\xB6\x9A" },
    };
}

TEST (WebViewProtocol, FieldsSurviveALineUnchanged)
{
    for (const auto& c : fieldCases)
    {
        // A second field built from the same text checks that two fields holding separators stay
        // apart.
        const auto line = WebViewProtocol::makeLine ({ "EVAL", c.text, "second " + c.text });

        // One line: the only line feed is the terminator.
        ASSERT_EQ (line.find ('\n'), line.size() - 1) << c.name;

        // The terminator is stripped first, as takeCompleteLines does.
        const auto fields = WebViewProtocol::parseLine (std::string_view (line).substr (0, line.size() - 1));
        ASSERT_EQ (fields.size(), 3u) << c.name;
        EXPECT_EQ (fields[0], "EVAL") << c.name;
        EXPECT_EQ (fields[1], c.text) << c.name;
        EXPECT_EQ (fields[2], "second " + c.text) << c.name;
    }
}

TEST (WebViewProtocol, CompleteLinesAreTakenAndAPartialLineWaits)
{
    std::string buffer = "WINDOW\t123\nLOADED\tabout:bl";

    EXPECT_EQ (WebViewProtocol::takeCompleteLines (buffer), std::vector<std::string> { "WINDOW\t123" });
    EXPECT_EQ (buffer, "LOADED\tabout:bl");

    // An empty line between two others comes back as an empty string, and a buffer ending in a
    // line feed is left empty.
    buffer += "ank\n\nFAILED\tx\ty\n";
    EXPECT_EQ (WebViewProtocol::takeCompleteLines (buffer),
               (std::vector<std::string> { "LOADED\tabout:blank", "", "FAILED\tx\ty" }));
    EXPECT_TRUE (buffer.empty());
}
