/*
 * Checks JSON and XML text in one linear pass each, without building a tree, and rejects nesting
 * deeper than a limit or numbers with too many leading or exponent digits. The helpers in the
 * anonymous namespace move a position past comments, tags and declarations, and treat quoted text
 * as opaque. xmlIsWithin decides which helper to use from what follows each '<'. jsonIsWithin
 * tracks quote state, whether it is inside a number and how many leading digits it has seen, and
 * calls numberIsWithin once at the start of each number. Text that never closes simply runs to the
 * end and passes.
 */
#include "ReaderLimits.h"

#include <string_view>

namespace
{
    /** The position after the first occurrence of the marker at or after start, or the end. */
    size_t skipPast (std::string_view text, size_t start, std::string_view marker)
    {
        const auto found = text.find (marker, start);
        return found == std::string_view::npos ? text.size() : found + marker.size();
    }

    /** The position after the '>' that ends a tag, passing over quoted attribute values. */
    size_t skipTag (std::string_view text, size_t position, bool& selfClosing)
    {
        char quote = 0;
        selfClosing = false;

        for (; position < text.size(); ++position)
        {
            const auto c = text[position];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                // For "<a/>" the '>' follows '/', so the tag opens no level; quoted '>' or '/'
                // never reach here.
                selfClosing = position > 0 && text[position - 1] == '/';
                return position + 1;
            }
        }

        // No closing '>': returning the end stops the caller's search for '<'.
        return position;
    }

    /** The position after a declaration such as <!DOCTYPE ...>, whose internal subset in
        brackets may hold '>' of its own. */
    size_t skipDeclaration (std::string_view text, size_t position)
    {
        // Brackets are counted only outside quotes, so in <!DOCTYPE x [<!ENTITY a "b">]> the inner
        // '>' passes because brackets is 1 there.
        int brackets = 0;
        char quote = 0;

        for (; position < text.size(); ++position)
        {
            const auto c = text[position];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
                return position + 1;
        }

        return position;
    }
}

bool ReaderLimits::numberIsWithin (juce::CharPointer_UTF8 text)
{
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    text.incrementToEndOfWhitespace();

    if (*text == '-' || *text == '+')
        ++text;

    while (isDigit (*text) || *text == '.')
        ++text;

    // Without an exponent there is nothing to check here; jsonIsWithin counts the mantissa's
    // digits itself.
    if (*text != 'e' && *text != 'E')
        return true;

    ++text;

    if (*text == '-' || *text == '+')
        ++text;

    // Leading zeros don't count, so "1e0000000005" passes with one digit while "1e1234567890"
    // fails at its tenth.
    while (*text == '0')
        ++text;

    int digits = 0;

    for (; isDigit (*text); ++text)
        if (++digits > maxExponentDigits)
            return false;

    return true;
}

bool ReaderLimits::jsonIsWithin (const juce::String& json, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool inNumber = false;  // within a number, from its sign or first digit on
    int leadingDigits = -1; // digits before its '.' or exponent so far; -1 once past them

    for (auto p = json.getCharPointer(); ! p.isEmpty();)
    {
        const auto previous = p.getAddress();
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            // An escaped character is skipped, so \" does not end the string.
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;

            continue;
        }

        // A '-' starts a number only outside one; inside one it is an exponent sign and falls to
        // the next branch.
        if ((c >= '0' && c <= '9') || (c == '-' && ! inNumber))
        {
            if (! inNumber)
            {
                inNumber = true;
                leadingDigits = 0;

                // previous points at the number's first character, so numberIsWithin sees its sign
                // too.
                if (! numberIsWithin (juce::CharPointer_UTF8 (previous)))
                    return false;
            }

            // Nineteen digits before any '.' or exponent fail here; once leadingDigits is -1,
            // fraction and exponent digits are not counted.
            if (c != '-' && leadingDigits >= 0 && ++leadingDigits > maxIntegerDigits)
                return false;

            continue;
        }

        if (inNumber && (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
        {
            leadingDigits = -1;
            continue;
        }

        inNumber = false;

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}

bool ReaderLimits::xmlIsWithin (const char* data, size_t size, int maxDepth)
{
    const std::string_view text (data, size);
    int depth = 0;
    size_t position = 0;

    while ((position = text.find ('<', position)) != std::string_view::npos)
    {
        const auto rest = text.substr (position);

        if (rest.starts_with ("<!--"))
            position = skipPast (text, position + 4, "-->");
        else if (rest.starts_with ("<![CDATA["))
            position = skipPast (text, position + 9, "]]>");
        else if (rest.starts_with ("<?"))
            position = skipPast (text, position + 2, "?>");
        else if (rest.starts_with ("<!"))
            position = skipDeclaration (text, position + 2);
        else if (rest.starts_with ("</"))
        {
            position = skipPast (text, position + 2, ">");

            // A stray closing tag likewise leaves depth at zero.
            if (depth > 0)
                --depth;
        }
        else
        {
            bool selfClosing = false;
            position = skipTag (text, position + 1, selfClosing);

            // A self-closing element has no closing tag to undo the count, so it adds no level.
            if (! selfClosing && ++depth > maxDepth)
                return false;
        }
    }

    return true;
}
