#pragma once

#include "HttpRequest.h"

#include <cstddef>
#include <string>
#include <string_view>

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

    /** Percent-decodes; '+' becomes a space only in query parts. Empty when malformed. */
    static std::optional<std::string> decode (std::string_view text, bool plusIsSpace);
};
