/*
 * Routes each request the HTTPS server passes in by its path. Page files are read from the page
 * folder, uploads are stored through CodeStore after an origin check and a per-network rate limit,
 * and stored code is served by its id. The constructor wires the server's handler to handle() and
 * its logger to settings.onRequest, and the static checks on page names, origins and page query
 * keys decide what reaches the file system. A bind must succeed before run(), and origin(), on
 * which code addresses and the upload check rest, uses the bound port when no public origin is
 * set.
 */
#include "PageServer.h"

#include "RegularFile.h"

#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
    constexpr const char* pagePrefix = "/host-ui/";
    constexpr const char* codePrefix = "/code/";
    constexpr const char* codeUploadPath = "/api/code";
    constexpr const char* codeExtension = ".csd";
    // Also the length that the page's uid key must have.
    constexpr std::size_t codeIdLength = 32;
    constexpr std::size_t maxPageFileNameLength = 64;

    bool startsWith (const std::string& text, const std::string& prefix)
    {
        // When text is shorter than prefix, compare sets the whole text against the prefix, so the
        // result is false rather than an out-of-range access.
        return text.compare (0, prefix.size(), prefix) == 0;
    }

    bool endsWith (const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size()
            && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    bool isLowerHex (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
    bool isDigit (char c) { return c >= '0' && c <= '9'; }
    bool isAsciiAlnum (char c) { return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    template <typename Predicate>
    bool allOf (const std::string& text, Predicate predicate)
    {
        for (char c : text)
            if (! predicate (c))
                return false;

        return true;
    }

    std::optional<std::string> contentTypeFor (const std::string& fileName)
    {
        // The first extension that ends the name wins; "app.json" does not end in ".js", so the
        // order makes no difference among these six.
        static const std::array<std::pair<const char*, const char*>, 6> types { {
            { ".html", "text/html; charset=utf-8" },
            { ".js", "text/javascript; charset=utf-8" },
            { ".css", "text/css; charset=utf-8" },
            { ".csd", "text/plain; charset=utf-8" },
            { ".json", "application/json" },
            { ".svg", "image/svg+xml" },
        } };

        for (const auto& [extension, type] : types)
            if (endsWith (fileName, extension))
                return type;

        return std::nullopt;
    }

    /** "." or ".." as a path segment, a backslash or a NUL: never part of a path we serve, so
        the request is refused outright rather than looked up. */
    bool looksLikePathTrick (const std::string& path)
    {
        // Every routed path must start with '/', so later prefix checks never see a relative form.
        if (path.empty() || path.front() != '/')
            return true;

        if (path.find ('\\') != std::string::npos || path.find ('\0') != std::string::npos)
            return true;

        // Splitting on '/' makes "/a/../b" yield "", "a", "..", "b" and so be refused, while
        // "/a..b" is a single segment and passes.
        std::istringstream segments (path);
        std::string segment;

        while (std::getline (segments, segment, '/'))
            if (segment == "." || segment == "..")
                return true;

        return false;
    }

    bool isReadMethod (const std::string& method) { return method == "GET" || method == "HEAD"; }

    HttpResponse refuseMethod (const char* allowed)
    {
        // For example, POST to a page file gives 405 with the body "405 Method Not Allowed: use
        // GET, HEAD" and an Allow header of the same list.
        auto response = HttpResponse::error (405, std::string ("use ") + allowed);
        response.setHeader ("Allow", allowed);
        return response;
    }

    /** The page's own address keys: optional, but when present they must look like what the
        plug-in sends (time in ms, 32-digit instance id, version text). */
    std::optional<std::string> checkPageQuery (const HttpRequest& request)
    {
        // Each key is checked only when present, in the order t, uid, v; the first problem found
        // is the message returned, and nullopt means every key present is well formed.
        if (request.hasParam ("t"))
        {
            const auto t = request.paramValue ("t");

            if (t.empty() || t.size() > 20 || ! allOf (t, isDigit))
                return "t must be a time in milliseconds";
        }

        if (request.hasParam ("uid"))
        {
            const auto uid = request.paramValue ("uid");

            if (uid.size() != codeIdLength || ! allOf (uid, isLowerHex))
                return "uid must be 32 lower-case hexadecimal digits";
        }

        if (request.hasParam ("v"))
        {
            const auto v = request.paramValue ("v");
            const auto isVersionChar = [] (char c) { return isAsciiAlnum (c) || c == '.' || c == '-' || c == '+'; };

            if (v.empty() || v.size() > 32 || ! allOf (v, isVersionChar))
                return "v must be a version text";
        }

        return std::nullopt;
    }

    HttpsServer::Limits connectionLimitsFor (const PageServer::Settings& settings)
    {
        auto limits = settings.connections;
        // The upload limit becomes the server's body limit, so a larger upload is refused while
        // its head is read and its body is never taken in.
        limits.maxBodyBytes = settings.maxCodeBytes;
        return limits;
    }
}

//==============================================================================
PageServer::PageServer (Settings s, const std::string& certificateFile, const std::string& keyFile)
    : settings (std::move (s)),
      codeStore (settings.dataFolder / "code", settings.storage),
      uploadLimiter (settings.uploadsPerMinute, settings.uploadBurst),
      server (
          connectionLimitsFor (settings), [this] (const HttpRequest& request) { return handle (request); },
          certificateFile, keyFile)
{
    // These go on every answer the server sends, refusals included.
    server.setDefaultHeaders ({ { "X-Content-Type-Options", "nosniff" },
                                { "Referrer-Policy", "no-referrer" },
                                { "Cache-Control", "no-store" } });

    // Without onRequest no logger is installed at all; the wrapper reads settings through this, so
    // it depends on this object outliving the server's run.
    if (settings.onRequest != nullptr)
        server.setLogger ([this] (const HttpRequest& request, const HttpResponse& response) {
            settings.onRequest (request.method, request.target, response.status);
        });
}

PageServer::~PageServer()
{
    stop();
}

bool PageServer::isValid() const
{
    // An empty public origin is allowed; a set one must pass isValidOrigin.
    return server.isValid() && (settings.publicOrigin.empty() || isValidOrigin (settings.publicOrigin));
}

int PageServer::bind (const std::string& address, int port)
{
    if (! isValid())
        return -1;

    // Each call overwrites boundPort, so the last bind decides the port that run() and origin()
    // use, and a failing call leaves it at -1.
    boundPort = server.bind (address, port);
    return boundPort;
}

int PageServer::bindLocalhost (int port)
{
    if (! isValid())
        return -1;

    // With port 0 the free port of 127.0.0.1 may be taken on ::1; a few tries find one free on both.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const int v4 = server.bind ("127.0.0.1", port);

        if (v4 < 0)
            return -1;

        const int v6 = server.bind ("::1", v4);

        // Accepted when both share the port, or when the machine has no ::1 or no IPv6 at all; any
        // other failure, such as the port being busy on ::1, leads to a retry.
        if (v6 == v4 || (v6 < 0 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT)))
        {
            boundPort = v4;
            return boundPort;
        }

        // Closes every listener the server holds, including those opened by earlier bind() calls.
        server.closeListeners();

        // A fixed port would fail the same way again, so only port 0 is retried.
        if (port != 0)
            return -1;
    }

    return -1;
}

bool PageServer::run()
{
    // Refuses to serve until a bind has produced a port.
    return boundPort > 0 && server.run();
}

void PageServer::stop()
{
    server.stop();
}

std::string PageServer::origin() const
{
    if (! settings.publicOrigin.empty())
        return settings.publicOrigin;

    auto text = std::string ("https://localhost");

    if (boundPort != 443)
        text += ":" + std::to_string (boundPort);

    return text;
}

std::string PageServer::codeAddress (const std::string& id) const
{
    return origin() + codePrefix + id + codeExtension;
}

bool PageServer::isCodeId (const std::string& text)
{
    return CodeStore::isCodeId (text);
}

bool PageServer::isPageFileName (const std::string& text)
{
    // A leading letter or digit rules out names such as ".env" or "-x".
    if (text.empty() || text.size() > maxPageFileNameLength || ! isAsciiAlnum (text.front()))
        return false;

    const auto isNameChar = [] (char c) { return isAsciiAlnum (c) || c == '-' || c == '_' || c == '.'; };
    // The name must also end in a listed extension: "app.js" passes, while "notes.txt" and
    // "a/b.js" do not.
    return allOf (text, isNameChar) && contentTypeFor (text).has_value();
}

bool PageServer::isValidOrigin (const std::string& text)
{
    const std::string scheme = "https://";

    if (! startsWith (text, scheme) || text.size() == scheme.size())
        return false;

    auto host = text.substr (scheme.size());
    std::string port;

    if (host.front() == '[')
    {
        const auto close = host.find (']');

        // close == 1 means "[]", an empty literal.
        if (close == std::string::npos || close == 1)
            return false;

        const auto inside = host.substr (1, close - 1);

        // Only hex digits of either case, ':' and '.' are accepted inside the brackets; their
        // arrangement as an address is not checked.
        if (! allOf (inside, [] (char c) { return isLowerHex (c) || (c >= 'A' && c <= 'F') || c == ':' || c == '.'; }))
            return false;

        const auto rest = host.substr (close + 1);

        if (! rest.empty() && rest.front() != ':')
            return false;

        port = rest.empty() ? std::string() : rest.substr (1);

        if (! rest.empty() && port.empty())
            return false;
    }
    else
    {
        const auto colon = host.find (':');

        if (colon != std::string::npos)
        {
            port = host.substr (colon + 1);
            host.resize (colon);

            if (port.empty())
                return false;
        }

        const auto isHostChar = [] (char c) { return isAsciiAlnum (c) || c == '-' || c == '.'; };

        if (host.empty() || host.size() > 253 || ! allOf (host, isHostChar) || host.front() == '.' || host.front() == '-')
            return false;
    }

    // At most five digits with no leading zero, which keeps stoi in range: ":0" and ":65536" are
    // refused, ":443" passes.
    return port.empty() || (port.size() <= 5 && allOf (port, isDigit) && port.front() != '0' && std::stoi (port) <= 65535);
}

//==============================================================================
HttpResponse PageServer::handle (const HttpRequest& request)
{
    const auto& path = request.path;

    if (looksLikePathTrick (path))
        return HttpResponse::error (400, "bad path");

    if (startsWith (path, pagePrefix))
    {
        if (! isReadMethod (request.method))
            return refuseMethod ("GET, HEAD");

        const auto name = path.substr (std::string (pagePrefix).size());

        // "/host-ui/" itself serves index.html.
        if (name.empty())
            return servePage (request, "index.html");

        // Page file names can hold no '/', so no subfolder of the page folder is ever reached.
        if (! isPageFileName (name))
            return HttpResponse::error (404, "no such page file");

        return servePage (request, name);
    }

    if (path == codeUploadPath)
    {
        if (request.method != "POST")
            return refuseMethod ("POST");

        return storeCode (request);
    }

    if (startsWith (path, codePrefix))
    {
        const auto name = path.substr (std::string (codePrefix).size());
        // Strips the last four characters; for example, "/code/<32 hex>.csd" leaves the 32 digits.
        // A name shorter than ".csd" gives an empty id, and the endsWith test below refuses it.
        const auto id = name.substr (0, name.size() - std::min (name.size(), std::string (codeExtension).size()));

        // A malformed code name gets 404 before the method is looked at, so a POST to "/code/x" is
        // 404, not 405.
        if (! endsWith (name, codeExtension) || ! isCodeId (id))
            return HttpResponse::error (404, "no such code");

        if (! isReadMethod (request.method))
            return refuseMethod ("GET, HEAD");

        return serveCode (id);
    }

    return HttpResponse::error (404, "no such path");
}

HttpResponse PageServer::servePage (const HttpRequest& request, const std::string& fileName) const
{
    // Only index.html checks the page's query keys; other files ignore the query.
    if (fileName == "index.html")
        if (const auto problem = checkPageQuery (request))
            return HttpResponse::error (400, *problem);

    auto contents = readRegularFile (settings.pageFolder / fileName);

    if (! contents)
        return HttpResponse::error (404, "no such page file");

    HttpResponse response;
    response.setHeader ("Content-Security-Policy",
                        "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // contentTypeFor has a value here, since index.html and every name that passes isPageFileName
    // end in a listed extension.
    response.setContent (std::move (*contents), *contentTypeFor (fileName));
    return response;
}

HttpResponse PageServer::storeCode (const HttpRequest& request)
{
    // The page's fetch always sends its Origin; a request without one comes from some other
    // program, and one with another origin from a page of another site in the user's browser.
    if (request.header ("origin") != origin())
        return HttpResponse::error (403, "code is accepted only from the editor page");

    // Comes after the origin check, so refused origins spend no upload tokens, but before the
    // empty-body check, so an empty upload still uses one.
    if (! uploadLimiter.tryTake (request.clientNetwork))
    {
        auto response = HttpResponse::error (429, "too many uploads; wait a moment");
        response.setHeader ("Retry-After", std::to_string (uploadLimiter.secondsUntilNext (request.clientNetwork)));
        return response;
    }

    if (request.body.empty())
        return HttpResponse::error (400, "no code in the request body");

    const auto stored = codeStore.store (request.body, request.clientNetwork);

    // Full storage is told apart as 507, so the client may retry later; every other failure to
    // store is 500.
    if (stored.outcome == CodeStore::Outcome::full)
        return HttpResponse::error (507, "the server keeps no more code for now; try again later");

    if (stored.outcome != CodeStore::Outcome::stored)
        return HttpResponse::error (500, "the code could not be stored");

    const auto address = codeAddress (stored.id);
    HttpResponse response;
    // The new address goes out both as the Location header and as the plain-text body.
    response.status = 201;
    response.setHeader ("Location", address);
    response.setContent (address, "text/plain; charset=utf-8");
    return response;
}

HttpResponse PageServer::serveCode (const std::string& id) const
{
    // The id has already passed isCodeId in handle(), so only a well-formed hex id reaches the
    // store.
    auto contents = codeStore.read (id);

    if (! contents)
        return HttpResponse::error (404, "no such code");

    HttpResponse response;
    response.setContent (std::move (*contents), "text/plain; charset=utf-8");
    return response;
}
