/*
 * Encodes and decodes protocol lines. Fields are escaped so that none holds a tab or line feed,
 * then joined with tabs and ended by a line feed. Received bytes are cut into complete lines and
 * split back into unescaped fields.
 */
#include "WebViewProtocol.h"

namespace WebViewProtocol
{

    std::string escapeField (std::string_view text)
    {
        std::string result;
        result.reserve (text.size());

        for (auto c : text)
        {
            switch (c)
            {
                case '\\': result += "\\\\"; break;
                case '\n': result += "\\n"; break;
                case '\r': result += "\\r"; break;
                case '\t': result += "\\t"; break;
                default: result += c; break;
            }
        }

        return result;
    }

    std::string unescapeField (std::string_view field)
    {
        std::string result;
        result.reserve (field.size());

        for (size_t i = 0; i < field.size(); ++i)
        {
            // A lone backslash at the end of a field is kept as it is.
            if (field[i] != '\\' || i + 1 == field.size())
            {
                result += field[i];
                continue;
            }

            switch (field[++i])
            {
                case 'n': result += '\n'; break;
                case 'r': result += '\r'; break;
                case 't': result += '\t'; break;
                case '\\': result += '\\'; break;
                // An unknown escape such as "\x" stays as the two characters backslash and x.
                default:
                    result += '\\';
                    result += field[i];
                    break; // not ours: keep as written
            }
        }

        return result;
    }

    std::string makeLine (const std::vector<std::string>& fields)
    {
        std::string line;

        for (size_t i = 0; i < fields.size(); ++i)
        {
            if (i > 0)
                line += '\t';

            line += escapeField (fields[i]);
        }

        line += '\n';
        return line;
    }

    std::vector<std::string> parseLine (std::string_view line)
    {
        std::vector<std::string> fields;

        for (;;)
        {
            const auto tab = line.find ('\t');
            // Example: "A\tB" gives {"A", "B"}; an empty line gives one empty field; a trailing
            // tab adds an empty last field.
            fields.push_back (unescapeField (line.substr (0, tab)));

            if (tab == std::string_view::npos)
                return fields;

            line.remove_prefix (tab + 1);
        }
    }

    std::vector<std::string> takeCompleteLines (std::string& buffer)
    {
        std::vector<std::string> lines;
        size_t start = 0;

        for (auto end = buffer.find ('\n'); end != std::string::npos; end = buffer.find ('\n', start))
        {
            // Example: the buffer "A\nB" yields {"A"}, and "B" stays in the buffer.
            lines.push_back (buffer.substr (start, end - start));
            start = end + 1;
        }

        buffer.erase (0, start);
        return lines;
    }

} // namespace WebViewProtocol
