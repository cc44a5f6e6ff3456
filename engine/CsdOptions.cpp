/*
 * Removes <CsOptions> sections from CSD text and keeps only the options on an allowed list.
 * separate finds each section, splits its content with splitOptions, keeps what isAllowed accepts
 * and rebuilds the text with the tags kept and the content reduced to its line breaks.
 */
#include "CsdOptions.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace
{
    constexpr std::string_view openTag = "<CsOptions>";
    constexpr std::string_view closeTag = "</CsOptions>";

    bool isOptionBlank (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    }
}

CsdOptions::Separated CsdOptions::separate (const std::string& csdText)
{
    Separated result;
    result.text.reserve (csdText.size());

    size_t position = 0;

    while (position < csdText.size())
    {
        const auto open = csdText.find (openTag, position);

        if (open == std::string::npos)
            break;

        const auto contentStart = open + openTag.size();
        // Searching from contentStart means an open tag inside a section is treated as content.
        const auto close = csdText.find (closeTag, contentStart);

        // A section that is never closed runs to the end of the text, as Csound reads it.
        const auto contentEnd = close == std::string::npos ? csdText.size() : close;
        const auto content = csdText.substr (contentStart, contentEnd - contentStart);

        for (auto& option : splitOptions (content))
            if (isAllowed (option))
                result.allowedOptions.push_back (std::move (option));

        // Copies the text before the section together with its open tag.
        result.text.append (csdText, position, contentStart - position);
        std::copy_if (content.begin(), content.end(), std::back_inserter (result.text),
                      [] (char c) { return c == '\r' || c == '\n'; });

        position = contentEnd;

        // An unclosed section gets no close tag added.
        if (close == std::string::npos)
            break;

        result.text.append (closeTag);
        position = close + closeTag.size();
    }

    if (position < csdText.size())
        result.text.append (csdText, position);

    return result;
}

bool CsdOptions::isAllowed (const std::string& option)
{
    static constexpr std::array<std::string_view, 7> allowedPrefixes {
        "--omacro:", "--smacro:", "-+max_str_len=", "--ksmps=", "--0dbfs=", "--nchnls=", "--nchnls_i="
    };

    if (option == "--sample-accurate")
        return true;

    return std::any_of (allowedPrefixes.begin(), allowedPrefixes.end(), [&] (std::string_view prefix) {
        // The option must be longer than the prefix, so "--ksmps=" with no value is rejected.
        return option.size() > prefix.size() && std::string_view (option).substr (0, prefix.size()) == prefix;
    });
}

std::vector<std::string> CsdOptions::splitOptions (const std::string& sectionContent)
{
    std::vector<std::string> options;
    std::string current;
    bool inQuotes = false;
    bool inComment = false;

    // Empty options are skipped, so a run of blanks yields nothing.
    const auto finishOption = [&] {
        if (! current.empty())
            options.push_back (std::exchange (current, {}));
    };

    for (const auto c : sectionContent)
    {
        if (inComment)
        {
            inComment = c != '\n' && c != '\r';
            continue;
        }

        // Quotes are dropped: --omacro:X="a b" becomes the single option --omacro:X=a b.
        if (c == '"')
        {
            inQuotes = ! inQuotes;
            continue;
        }

        // Inside quotes, ';' and '#' stay part of the option.
        if (! inQuotes && (c == ';' || c == '#'))
        {
            finishOption();
            inComment = true;
        }
        else if (! inQuotes && isOptionBlank (c))
        {
            finishOption();
        }
        else
        {
            current.push_back (c);
        }
    }

    finishOption();
    return options;
}
