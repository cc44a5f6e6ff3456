/*
 * Builds the answers the server sends. Headers are kept in the order they were set, setContent
 * stores the body with its type, and error gives every refusal the same plain-text shape.
 * serialiseHead then writes the status line, those headers and a Content-Length taken from the
 * body, and ends with the blank line.
 */
#include "HttpResponse.h"

#include <algorithm>

void HttpResponse::setHeader (const std::string& name, const std::string& value)
{
    // Drops every earlier entry of that name before appending, so repeated calls leave one header,
    // now last; "content-type" and "Content-Type" would stay two entries.
    headers.erase (std::remove_if (headers.begin(), headers.end(), [&name] (const auto& h) { return h.first == name; }),
                   headers.end());
    headers.emplace_back (name, value);
}

void HttpResponse::setContent (std::string content, const std::string& contentType)
{
    body = std::move (content);
    setHeader ("Content-Type", contentType);
}

HttpResponse HttpResponse::error (int status, const std::string& why)
{
    HttpResponse response;
    response.status = status;
    // For example, error (404, "no such code") gives the body "404 Not Found: no such code\n".
    response.setContent (std::to_string (status) + " " + reasonPhrase (status) + ": " + why + "\n",
                         "text/plain; charset=utf-8");
    return response;
}

const char* HttpResponse::reasonPhrase (int status)
{
    switch (status)
    {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 417: return "Expectation Failed";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        // A status not listed still gets a reason, so 418 goes out as "418 Error".
        default: return "Error";
    }
}

std::string HttpResponse::serialiseHead (bool keepAlive) const
{
    std::string text = "HTTP/1.1 " + std::to_string (status) + " " + reasonPhrase (status) + "\r\n";

    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";

    // Written from body.size() at serialising time and not stored among the headers, so a body
    // changed after setContent still gets its true length.
    text += "Content-Length: " + std::to_string (body.size()) + "\r\n";

    if (! keepAlive)
        text += "Connection: close\r\n";

    text += "\r\n";
    return text;
}
