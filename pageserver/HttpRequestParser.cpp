#include "HttpRequestParser.h"

#include <algorithm>
#include <cctype>

namespace
{
    bool isTokenChar (char c)
    {
        return std::isalnum (static_cast<unsigned char> (c)) != 0
            || std::string_view ("!#$%&'*+-.^_`|~").find (c) != std::string_view::npos;
    }

    bool isToken (std::string_view text)
    {
        return ! text.empty() && std::all_of (text.begin(), text.end(), isTokenChar);
    }

    bool isTargetChar (char c) { return c > 0x20 && c < 0x7f; }

    bool isFieldValueChar (char c)
    {
        const auto u = static_cast<unsigned char> (c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    }

    std::string lowerCase (std::string_view text)
    {
        std::string lower (text);
        std::transform (lower.begin(), lower.end(), lower.begin(),
                        [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
        return lower;
    }

    std::string_view trimmed (std::string_view text)
    {
        while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix (1);

        while (! text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix (1);

        return text;
    }

    int hexValue (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    HttpRequestParser::Head refused (HttpRequestParser::Head head, int status, std::string why)
    {
        head.errorStatus = status;
        head.error = std::move (why);
        head.request.keepAlive = false;
        return head;
    }
}

std::optional<std::string> HttpRequestParser::decode (std::string_view text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve (text.size());

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%')
        {
            if (i + 2 >= text.size())
                return std::nullopt;

            const int high = hexValue (text[i + 1]);
            const int low = hexValue (text[i + 2]);

            if (high < 0 || low < 0)
                return std::nullopt;

            decoded += static_cast<char> (high * 16 + low);
            i += 2;
        }
        else
        {
            decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }

    return decoded;
}

HttpRequestParser::Head HttpRequestParser::parse (std::string_view text, Limits limits)
{
    Head head;
    auto& request = head.request;

    std::vector<std::string_view> lines;

    for (std::size_t start = 0;;)
    {
        const auto end = text.find ("\r\n", start);
        lines.push_back (text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start));

        if (end == std::string_view::npos)
            break;

        start = end + 2;
    }

    for (const auto line : lines)
        if (line.find_first_of (std::string_view ("\r\n\0", 3)) != std::string_view::npos)
            return refused (std::move (head), 400, "malformed request");

    // The request line: exactly three parts, one space apart.
    const auto requestLine = lines.front();
    const auto firstSpace = requestLine.find (' ');
    const auto lastSpace = requestLine.rfind (' ');

    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return refused (std::move (head), 400, "malformed request line");

    request.method = requestLine.substr (0, firstSpace);
    request.target = requestLine.substr (firstSpace + 1, lastSpace - firstSpace - 1);
    const auto version = requestLine.substr (lastSpace + 1);

    if (! isToken (request.method) || request.target.empty() || request.target.front() != '/'
        || ! std::all_of (request.target.begin(), request.target.end(), isTargetChar))
        return refused (std::move (head), 400, "malformed request line");

    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused (std::move (head), 505, "only HTTP/1.1 and HTTP/1.0 are served");

    if (lines.size() - 1 > limits.maxHeaderCount)
        return refused (std::move (head), 431, "more than " + std::to_string (limits.maxHeaderCount) + " header lines");

    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        const auto line = lines[i];
        const auto colon = line.find (':');

        // Folded lines and names with spaces before the colon are refused: they are how one
        // request is read as two by servers and proxies that disagree.
        if (colon == std::string_view::npos || ! isToken (line.substr (0, colon)))
            return refused (std::move (head), 400, "malformed header line");

        const auto value = trimmed (line.substr (colon + 1));

        if (! std::all_of (value.begin(), value.end(), isFieldValueChar))
            return refused (std::move (head), 400, "malformed header value");

        request.headers.emplace_back (lowerCase (line.substr (0, colon)), std::string (value));
    }

    const auto connection = lowerCase (request.header ("connection").value_or (""));
    request.keepAlive = version == "HTTP/1.1" && connection.find ("close") == std::string::npos;

    if (request.header ("transfer-encoding"))
        return refused (std::move (head), 411, "send the body with a Content-Length");

    if (const auto coding = request.header ("content-encoding"); coding && lowerCase (*coding) != "identity")
        return refused (std::move (head), 415, "compressed request bodies are not accepted");

    std::optional<std::string> length;

    for (const auto& [name, value] : request.headers)
    {
        if (name != "content-length")
            continue;

        if (value.empty() || value.size() > 18 || ! std::all_of (value.begin(), value.end(), [] (char c) { return c >= '0' && c <= '9'; })
            || (length && *length != value))
            return refused (std::move (head), 400, "bad Content-Length");

        length = value;
    }

    head.contentLength = length ? static_cast<std::size_t> (std::stoull (*length)) : 0;

    if (head.contentLength > limits.maxBodyBytes)
        return refused (std::move (head), 413, "request body larger than " + std::to_string (limits.maxBodyBytes) + " bytes");

    if (const auto expectation = request.header ("expect"))
    {
        if (lowerCase (*expectation) != "100-continue")
            return refused (std::move (head), 417, "unknown expectation");

        head.expectsContinue = head.contentLength > 0;
    }

    const auto queryStart = request.target.find ('?');
    const auto decodedPath = decode (std::string_view (request.target).substr (0, queryStart), false);

    if (! decodedPath)
        return refused (std::move (head), 400, "bad percent-encoding");

    request.path = *decodedPath;

    if (queryStart != std::string::npos)
    {
        std::string_view query (request.target);
        query.remove_prefix (queryStart + 1);

        while (! query.empty())
        {
            const auto ampersand = query.find ('&');
            const auto pair = query.substr (0, ampersand);
            query.remove_prefix (ampersand == std::string_view::npos ? query.size() : ampersand + 1);

            if (pair.empty())
                continue;

            const auto equals = pair.find ('=');
            const auto key = decode (pair.substr (0, equals), true);
            const auto value = decode (equals == std::string_view::npos ? std::string_view() : pair.substr (equals + 1), true);

            if (! key || ! value)
                return refused (std::move (head), 400, "bad percent-encoding");

            request.query.emplace_back (*key, *value);
        }
    }

    return head;
}
