#pragma once

#include <string>
#include <vector>

/**
    Takes the <CsOptions> sections out of a CSD text before Csound sees it.

    Csound applies a CSD's own options after the ones its host sets, so left in place they would
    undo the engine's fixed options: a real-time audio or MIDI module, sound files, displays or
    another sample rate inside the host. Only options that shape the orchestra itself pass on.
*/
class CsdOptions
{
public:
    struct Separated
    {
        /** The text with each section's content blanked; its line breaks stay, so that Csound's
            line numbers still point at the user's lines. */
        std::string text;

        /** The section's options that may pass, in their order. */
        std::vector<std::string> allowedOptions;
    };

    static Separated separate (const std::string& csdText);

    /** True for an option that only shapes the orchestra (macros, string length, control period,
        0dbfs, channel counts, sample-accurate events). */
    static bool isAllowed (const std::string& option);

    /** The section's content split as Csound splits it: blanks separate options, double quotes
        group, ';' and '#' begin a comment that runs to the line's end. */
    static std::vector<std::string> splitOptions (const std::string& sectionContent);
};
