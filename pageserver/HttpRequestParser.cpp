/*
 * Checks and splits one HTTP/1.x request head, given without its closing blank line, into an
 * HttpRequest plus the body length and the Continue expectation. parse splits the head into lines
 * and then checks, in order, the request line, the target, the version, the header count, each
 * header, then Host, framing headers, length, Expect and finally the decoded path and query. The
 * first failed check returns the head with a status and reason and keepAlive off, so the
 * connection answers and closes. isValidAuthority serves both the absolute target and the Host
 * header.
 */
#include "HttpRequestParser.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{
    // A tchar of RFC 9110: letters, digits and these symbols; spaces and separators such as ':' or
    // '(' are excluded.
    bool isTokenChar (char c)
    {
        return std::isalnum (static_cast<unsigned char> (c)) != 0
            || std::string_view ("!#$%&'*+-.^_`|~").find (c) != std::string_view::npos;
    }

    bool isToken (std::string_view text)
    {
        return ! text.empty() && std::all_of (text.begin(), text.end(), isTokenChar);
    }

    // Only visible ASCII: space, controls, DEL and bytes of 0x80 and above are refused in a
    // target.
    bool isTargetChar (char c) { return c > 0x20 && c < 0x7f; }

    bool isFieldValueChar (char c)
    {
        const auto u = static_cast<unsigned char> (c);
        // Tab and every byte from 0x20 up except DEL, so non-ASCII bytes pass in header values.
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
        // -1 marks a byte that is no hex digit; decode refuses the whole text on it.
        return -1;
    }

    bool isUnreserved (char c)
    {
        return std::isalnum (static_cast<unsigned char> (c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
    }

    bool isSubDelimiter (char c) { return std::string_view ("!$&'()*+,;=").find (c) != std::string_view::npos; }

    bool isHexDigit (char c) { return std::isxdigit (static_cast<unsigned char> (c)) != 0; }

    /** reg-name (RFC 3986): unreserved characters, sub-delimiters and %HH escapes. */
    bool isRegisteredName (std::string_view name)
    {
        for (std::size_t i = 0; i < name.size(); ++i)
        {
            if (name[i] == '%')
            {
                // Each '%' needs two hex digits after it: "a%2F" passes, "a%2" and "a%G1" fail.
                if (i + 2 >= name.size() || ! isHexDigit (name[i + 1]) || ! isHexDigit (name[i + 2]))
                    return false;

                i += 2;
            }
            else if (! isUnreserved (name[i]) && ! isSubDelimiter (name[i]))
                return false;
        }

        return true;
    }

    /** What stands between "[" and "]": an IPv6 address, or "v" HEX "." and more (IPvFuture). */
    bool isIpLiteral (std::string_view inside)
    {
        if (! inside.empty() && (inside.front() == 'v' || inside.front() == 'V'))
        {
            const auto dot = inside.find ('.');
            // For "v1F.x" the version is "1F" and the rest "x"; "v.x" has no version and "v1." no
            // rest, and both fail.
            const auto version = inside.substr (1, dot == std::string_view::npos ? 0 : dot - 1);
            const auto rest = dot == std::string_view::npos ? std::string_view() : inside.substr (dot + 1);

            return ! version.empty() && std::all_of (version.begin(), version.end(), isHexDigit) && ! rest.empty()
                && std::all_of (rest.begin(), rest.end(), [] (char c) { return isUnreserved (c) || isSubDelimiter (c) || c == ':'; });
        }

        in6_addr address {};
        // Text of INET6_ADDRSTRLEN characters or more cannot be an address, so it is refused
        // before the copy; inet_pton returns 1 only for a valid IPv6 text.
        return inside.size() < INET6_ADDRSTRLEN && ::inet_pton (AF_INET6, std::string (inside).c_str(), &address) == 1;
    }

    HttpRequestParser::Head refused (HttpRequestParser::Head head, int status, std::string why)
    {
        head.errorStatus = status;
        head.error = std::move (why);
        // Every refusal closes the connection after its answer.
        head.request.keepAlive = false;
        return head;
    }
}

bool HttpRequestParser::isValidAuthority (std::string_view authority)
{
    std::string_view host = authority;
    std::string_view port;

    if (! host.empty() && host.front() == '[')
    {
        // For "[::1]:8443" the inside is "::1" and the port "8443"; "[::1]x" fails because
        // something other than ':' follows the bracket.
        const auto close = host.find (']');

        if (close == std::string_view::npos || ! isIpLiteral (host.substr (1, close - 1)))
            return false;

        const auto rest = host.substr (close + 1);

        if (! rest.empty() && rest.front() != ':')
            return false;

        port = rest.empty() ? rest : rest.substr (1);
    }
    else
    {
        // Without brackets the first colon splits off the port, so "a:b:c" gets the port "b:c" and
        // fails the digit check.
        const auto colon = host.find (':');

        if (colon != std::string_view::npos)
        {
            port = host.substr (colon + 1);
            host = host.substr (0, colon);
        }

        // An https address with an empty host is invalid, and so is a host with user
        // information ('@' is no character of a host name).
        if (host.empty() || ! isRegisteredName (host))
            return false;
    }

    // An empty port ("host:" or no colon at all) passes; a port is only checked to be digits, not
    // for its range.
    return std::all_of (port.begin(), port.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> HttpRequestParser::decode (std::string_view text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve (text.size());

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%')
        {
            // A '%' needs two characters after it: "%4" at the end fails.
            if (i + 2 >= text.size())
                return std::nullopt;

            const int high = hexValue (text[i + 1]);
            const int low = hexValue (text[i + 2]);

            if (high < 0 || low < 0)
                return std::nullopt;

            // "%41" gives 'A'; any byte value from 0 to 255 can come out, since the digits are
            // combined without further checks.
            decoded += static_cast<char> (high * 16 + low);
            i += 2;
        }
        else
        {
            // '+' becomes a space only where asked, for query keys and values; in the path it
            // stays '+'.
            decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }

    return decoded;
}

std::optional<std::pair<std::string_view, std::string_view>> HttpRequestParser::splitAbsoluteTarget (std::string_view target)
{
    const auto schemeEnd = target.find ("://");

    if (schemeEnd == std::string_view::npos)
        return std::nullopt;

    const auto scheme = lowerCase (target.substr (0, schemeEnd));

    if (scheme != "https" && scheme != "http")
        return std::nullopt;

    const auto rest = target.substr (schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of ("/?");
    const auto authority = rest.substr (0, authorityEnd);

    if (! isValidAuthority (authority))
        return std::nullopt;

    // An empty path ("https://host", "https://host?query") is the root.
    return std::make_pair (authority, authorityEnd == std::string_view::npos ? std::string_view() : rest.substr (authorityEnd));
}

HttpRequestParser::Head HttpRequestParser::parse (std::string_view text, Limits limits)
{
    Head head;
    auto& request = head.request;

    std::vector<std::string_view> lines;

    for (std::size_t start = 0;;)
    {
        // The lines come from splitting on CRLF only; the first element always exists, so front()
        // below is safe even for empty text.
        const auto end = text.find ("\r\n", start);
        lines.push_back (text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start));

        if (end == std::string_view::npos)
            break;

        start = end + 2;
    }

    // A lone CR or LF, or a NUL, left inside any line refuses the whole head.
    for (const auto line : lines)
        if (line.find_first_of (std::string_view ("\r\n\0", 3)) != std::string_view::npos)
            return refused (std::move (head), 400, "malformed request");

    // The request line: exactly three parts, one space apart.
    const auto requestLine = lines.front();
    const auto firstSpace = requestLine.find (' ');
    const auto lastSpace = requestLine.rfind (' ');

    // One space means two parts; "GET / HTTP/1.1" has its spaces at 3 and 5.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return refused (std::move (head), 400, "malformed request line");

    request.method = requestLine.substr (0, firstSpace);
    request.target = requestLine.substr (firstSpace + 1, lastSpace - firstSpace - 1);
    const auto version = requestLine.substr (lastSpace + 1);

    // Extra spaces end up inside the target, where isTargetChar refuses them: "GET  / HTTP/1.1"
    // gets the target " /".
    if (! isToken (request.method) || request.target.empty()
        || ! std::all_of (request.target.begin(), request.target.end(), isTargetChar))
        return refused (std::move (head), 400, "malformed request line");

    // The origin form ("/path?query"), or the absolute form ("https://host:port/path?query")
    // that a server must take as well; its authority then stands instead of the Host header.
    std::string_view pathAndQuery = request.target;

    // Anything not starting with '/', such as "*" or a relative path, must be an http or https
    // absolute form.
    if (request.target.front() != '/')
    {
        const auto absolute = splitAbsoluteTarget (request.target);

        if (! absolute)
            return refused (std::move (head), 400, "malformed request target");

        pathAndQuery = absolute->second;
    }

    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused (std::move (head), 505, "only HTTP/1.1 and HTTP/1.0 are served");

    // Every line after the request line counts, whether or not it turns out to be a valid header.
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

        // Spaces and tabs around the value are dropped; the name is kept only if it ends right at
        // the colon.
        const auto value = trimmed (line.substr (colon + 1));

        if (! std::all_of (value.begin(), value.end(), isFieldValueChar))
            return refused (std::move (head), 400, "malformed header value");

        // Names are stored in lower case, which the exact comparisons with "host" and
        // "content-length" below depend on.
        request.headers.emplace_back (lowerCase (line.substr (0, colon)), std::string (value));
    }

    // HTTP/1.1 asks for exactly one Host, and a valid one; HTTP/1.0 did not have it.
    const auto hosts = std::count_if (request.headers.begin(), request.headers.end(), [] (const auto& h) { return h.first == "host"; });

    if (hosts > 1)
        return refused (std::move (head), 400, "more than one Host header");

    if (hosts == 0 && version == "HTTP/1.1")
        return refused (std::move (head), 400, "no Host header");

    if (hosts == 1 && ! isValidAuthority (*request.header ("host")))
        return refused (std::move (head), 400, "bad Host header");

    const auto connection = lowerCase (request.header ("connection").value_or (""));
    // HTTP/1.0 always closes; HTTP/1.1 closes when "close" appears anywhere in the lowered
    // Connection value, such as "Close".
    request.keepAlive = version == "HTTP/1.1" && connection.find ("close") == std::string::npos;

    // Any Transfer-Encoding is refused, so the body is only ever framed by Content-Length.
    if (request.header ("transfer-encoding"))
        return refused (std::move (head), 411, "send the body with a Content-Length");

    if (const auto coding = request.header ("content-encoding"); coding && lowerCase (*coding) != "identity")
        return refused (std::move (head), 415, "compressed request bodies are not accepted");

    std::optional<std::string> length;

    for (const auto& [name, value] : request.headers)
    {
        if (name != "content-length")
            continue;

        // At most 18 digits keeps the value below 10^18, inside what stoull returns. Repeated
        // headers must match as text, so "5" and "05" together are refused.
        if (value.empty() || value.size() > 18 || ! std::all_of (value.begin(), value.end(), [] (char c) { return c >= '0' && c <= '9'; })
            || (length && *length != value))
            return refused (std::move (head), 400, "bad Content-Length");

        length = value;
    }

    // No Content-Length means no body.
    head.contentLength = length ? static_cast<std::size_t> (std::stoull (*length)) : 0;

    if (head.contentLength > limits.maxBodyBytes)
        return refused (std::move (head), 413, "request body larger than " + std::to_string (limits.maxBodyBytes) + " bytes");

    if (const auto expectation = request.header ("expect"))
    {
        if (lowerCase (*expectation) != "100-continue")
            return refused (std::move (head), 417, "unknown expectation");

        // An HTTP/1.0 client cannot know the interim answer: the expectation is ignored.
        head.expectsContinue = head.contentLength > 0 && version == "HTTP/1.1";
    }

    const auto queryStart = pathAndQuery.find ('?');
    const auto decodedPath = decode (pathAndQuery.substr (0, queryStart), false);

    if (! decodedPath)
        return refused (std::move (head), 400, "bad percent-encoding");

    // An empty path, as from an absolute target without one, becomes "/".
    request.path = decodedPath->empty() ? "/" : *decodedPath;

    if (queryStart != std::string_view::npos)
    {
        auto query = pathAndQuery;
        query.remove_prefix (queryStart + 1);

        while (! query.empty())
        {
            const auto ampersand = query.find ('&');
            const auto pair = query.substr (0, ampersand);
            query.remove_prefix (ampersand == std::string_view::npos ? query.size() : ampersand + 1);

            // Empty pairs are skipped: "a=1&&b" gives "a" with "1" and "b" with an empty value.
            if (pair.empty())
                continue;

            const auto equals = pair.find ('=');
            const auto key = decode (pair.substr (0, equals), true);
            const auto value = decode (equals == std::string_view::npos ? std::string_view() : pair.substr (equals + 1), true);

            if (! key || ! value)
                return refused (std::move (head), 400, "bad percent-encoding");

            // Keys may repeat and keep their order; lookups find the first one.
            request.query.emplace_back (*key, *value);
        }
    }

    return head;
}
