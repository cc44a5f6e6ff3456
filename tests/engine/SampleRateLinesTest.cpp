/*
 * Checks CsoundEngine::commentOutSampleRateLines against a table of CSD texts, each paired with
 * the exact text it should become. One parameterized test compares the two byte for byte. Going by
 * the expected strings, a line whose first non-blank text is sr, then optional whitespace, then =
 * gets a leading "; " and the mark appended. That blank text includes tabs, vertical tabs and form
 * feeds. Lines starting with isr, sr_x, srate, SR or kr, or sr without =, are left alone. Line
 * breaks of every kind (LF, CRLF, lone CR), blank lines and UTF-8 bytes pass through as they are.
 */
#include "CsoundEngine.h"

#include <gtest/gtest.h>

namespace
{
    struct Case
    {
        const char* name;
        std::string csd;
        std::string handedToCsound;
    };

    // Goes after the line's own text, including any trailing comment, and before its line break;
    // in the crlf case the "\r\n" still follows the mark.
    const std::string mark = " ; -> Removed by Host Logic";

    class SampleRateLines : public testing::TestWithParam<Case>
    {};

    TEST_P (SampleRateLines, AreCommentedOutAndEverythingElseStaysByteForByte)
    {
        EXPECT_EQ (CsoundEngine::commentOutSampleRateLines (GetParam().csd), GetParam().handedToCsound);
    }

    // The last argument names each generated test after its case, so a failure reports, for
    // example, Rule/SampleRateLines.AreCommentedOutAndEverythingElseStaysByteForByte/crlf.
    INSTANTIATE_TEST_SUITE_P (
        Rule, SampleRateLines,
        testing::Values (
            Case { "plain", "sr = 44100", "; sr = 44100" + mark },
            Case { "trailingComment", "sr=48000 ; my rate", "; sr=48000 ; my rate" + mark },
            Case { "leadingTab", "\tsr = 96000", "; \tsr = 96000" + mark },
            Case { "leadingVtFf", " \v\fsr\t=1", ";  \v\fsr\t=1" + mark },
            Case { "isr", "isr = 1", "isr = 1" },
            Case { "srUnderscore", "sr_x = 2", "sr_x = 2" },
            Case { "srate", "srate = 3", "srate = 3" },
            Case { "upperCase", "SR = 44100", "SR = 44100" },
            Case { "kr", "kr = 4410", "kr = 4410" },
            Case { "noEquals", "sr 44100", "sr 44100" },
            Case { "empty", "", "" },
            Case { "noRateLine", "ksmps = 32\nnchnls = 2\n", "ksmps = 32\nnchnls = 2\n" },
            Case { "severalLines", "sr = 1\nksmps = 32\n  sr=2\n",
                   "; sr = 1" + mark + "\nksmps = 32\n;   sr=2" + mark + "\n" },
            Case { "afterBlankLines", "\n  \n\t\nsr = 48000\n",
                   "\n  \n\t\n; sr = 48000" + mark + "\n" },
            Case { "crlf", "ksmps = 32\r\nsr = 48000\r\nnchnls = 2\r\n",
                   "ksmps = 32\r\n; sr = 48000" + mark + "\r\nnchnls = 2\r\n" },
            Case { "loneCr", "a\rsr=1\rb", "a\r; sr=1" + mark + "\rb" },
            Case { "lastLineNoBreak", "x\nsr = 1", "x\n; sr = 1" + mark },
            Case { "utf8Untouched", "; r\xC3\xA4te\nsr = 1 ; \xE2\x82\xAC",
                   "; r\xC3\xA4te\n; sr = 1 ; \xE2\x82\xAC" + mark }),
        [] (const testing::TestParamInfo<Case>& param) { return std::string (param.param.name); });
}
