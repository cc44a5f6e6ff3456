#pragma once

#include <string>
#include <utility>
#include <vector>

/** One answer: a status, headers and the whole body (Content-Length is added when sent). */
struct HttpResponse
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /** Replaces every header of that name (names compared as written). */
    void setHeader (const std::string& name, const std::string& value);

    void setContent (std::string content, const std::string& contentType);

    /** "<status> <reason>: <why>" as plain text, the form of every error this server sends. */
    static HttpResponse error (int status, const std::string& why);

    static const char* reasonPhrase (int status);

    /** The status line and the headers with the body's Content-Length, up to the blank line
        that ends them: what precedes the body (and all that a HEAD answer sends). */
    std::string serialiseHead (bool keepAlive) const;
};
