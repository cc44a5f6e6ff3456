/*
 * Looks up one request's headers and query parameters by linear search, returning the first match:
 * header names match in any case, query keys exactly.
 */
#include "HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace
{
    bool equalsIgnoringCase (std::string_view a, std::string_view b)
    {
        return a.size() == b.size()
            && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) {
                   return std::tolower (static_cast<unsigned char> (x)) == std::tolower (static_cast<unsigned char> (y));
               });
    }
}

std::optional<std::string> HttpRequest::header (std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase (key, name))
            return value;

    return std::nullopt;
}

bool HttpRequest::hasParam (std::string_view name) const
{
    // Tells a key present with an empty value apart from an absent key, since paramValue returns
    // empty text for both.
    return std::any_of (query.begin(), query.end(), [name] (const auto& entry) { return entry.first == name; });
}

std::string HttpRequest::paramValue (std::string_view name) const
{
    for (const auto& [key, value] : query)
        if (key == name)
            return value;

    return {};
}
