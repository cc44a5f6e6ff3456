// Feeds arbitrary text to the preparation every CSD text goes through before Csound sees it:
// the <CsOptions> sections taken out, the sample-rate lines turned into comments. Csound itself
// runs only in the checker process, never in this one. Sanitizer reports fail the run, and so
// does a prepared text whose lines moved or whose options would not be allowed.

#include "CsdOptions.h"
#include "CsoundEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "code_text_fuzzer: %s\n", what);
        std::abort();
    }

    long countLineBreaks (const std::string& text)
    {
        return std::count_if (text.begin(), text.end(), [] (char c) { return c == '\n' || c == '\r'; });
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto separated = CsdOptions::separate (text);

    if (countLineBreaks (separated.text) != countLineBreaks (text))
        fail ("taking the options out moved the lines");

    for (const auto& option : separated.allowedOptions)
        if (! CsdOptions::isAllowed (option))
            fail ("an option passed that is not allowed");

    if (CsdOptions::separate (separated.text).allowedOptions.size() != 0)
        fail ("options are left in the prepared text");

    const auto prepared = CsoundEngine::commentOutSampleRateLines (separated.text);

    if (countLineBreaks (prepared) != countLineBreaks (text))
        fail ("commenting out the rate moved the lines");

    return 0;
}
