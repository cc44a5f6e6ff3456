#pragma once

#include "HttpRequest.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

/**
    Reads the head of a request (the request line and the header lines, without the blank line
    that ends them) strictly: anything this server does not take is refused with a status before
    any of the body is read, so that no request body is ever read that is compressed, chunked or
    larger than the limit.
*/
class HttpRequestParser
{
public:
    struct Limits
    {
        std::size_t maxHeaderCount;
        std::size_t maxBodyBytes;
    };

    struct Head
    {
        HttpRequest request; // without its body
        std::size_t contentLength = 0;
        bool expectsContinue = false;
        int errorStatus = 0; // 0 when the request may be answered
        std::string error;
    };

    static Head parse (std::string_view head, Limits limits);

    /** host [":" port] as an https address may carry it (RFC 3986: a registered name, an IPv4
        address or a bracketed IP literal; no user information; the port digits only). */
    static bool isValidAuthority (std::string_view authority);

    /** An absolute-form target's authority and its path (with the query), for "http" and
        "https" targets with a valid authority; nothing otherwise. */
    static std::optional<std::pair<std::string_view, std::string_view>> splitAbsoluteTarget (std::string_view target);

    /** Percent-decodes; '+' becomes a space only in query parts. Empty when malformed. */
    static std::optional<std::string> decode (std::string_view text, bool plusIsSpace);
};
