#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/** One request as the server hands it to its handler. */
struct HttpRequest
{
    std::string method;
    std::string target;                                       // as it arrived: path and query, not decoded
    std::string path;                                         // percent-decoded
    std::vector<std::pair<std::string, std::string>> query;   // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string remoteAddress;
    std::string clientNetwork; // see ClientNetwork
    bool keepAlive = true;

    /** The first header of that name (any case), if any. */
    std::optional<std::string> header (std::string_view name) const;

    bool hasParam (std::string_view name) const;

    /** The first value of the query key, or an empty text. */
    std::string paramValue (std::string_view name) const;
};
