#include "PageServer.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <fstream>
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
    constexpr std::size_t codeIdLength = 32;
    constexpr std::size_t maxPageFileNameLength = 64;

    bool startsWith (const std::string& text, const std::string& prefix)
    {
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
        if (path.empty() || path.front() != '/')
            return true;

        if (path.find ('\\') != std::string::npos || path.find ('\0') != std::string::npos)
            return true;

        std::istringstream segments (path);
        std::string segment;

        while (std::getline (segments, segment, '/'))
            if (segment == "." || segment == "..")
                return true;

        return false;
    }

    /** Reads a regular file (symbolic links are refused, so nothing is read through them). */
    std::optional<std::string> readRegularFile (const fs::path& file)
    {
        std::error_code error;

        if (! fs::is_regular_file (fs::symlink_status (file, error)))
            return std::nullopt;

        std::ifstream stream (file, std::ios::binary);

        if (! stream)
            return std::nullopt;

        std::ostringstream contents;
        contents << stream.rdbuf();
        return contents.str();
    }

    std::optional<std::string> randomCodeId()
    {
        std::array<unsigned char, codeIdLength / 2> bytes {};

        if (RAND_bytes (bytes.data(), static_cast<int> (bytes.size())) != 1)
            return std::nullopt;

        static constexpr char digits[] = "0123456789abcdef";
        std::string id;

        for (auto byte : bytes)
        {
            id += digits[byte >> 4];
            id += digits[byte & 0x0f];
        }

        return id;
    }

    /** Writes the file under a temporary name first, so that a reader never sees half of it;
        neither name may exist already. */
    bool writeNewFile (const fs::path& file, const std::string& contents)
    {
        auto partial = file;
        partial += ".part";

        std::FILE* stream = std::fopen (partial.c_str(), "wbx");

        if (stream == nullptr)
            return false;

        const bool written = std::fwrite (contents.data(), 1, contents.size(), stream) == contents.size();
        const bool closed = std::fclose (stream) == 0;
        std::error_code error;

        if (written && closed && ! fs::exists (file, error))
        {
            fs::rename (partial, file, error);

            if (! error)
                return true;
        }

        fs::remove (partial, error);
        return false;
    }

    const char* reasonFor (int status)
    {
        switch (status)
        {
            case 400: return "Bad Request";
            case 403: return "Forbidden";
            case 404: return "Not Found";
            case 405: return "Method Not Allowed";
            case 413: return "Payload Too Large";
            case 500: return "Internal Server Error";
            default:  return "Error";
        }
    }

    void fail (httplib::Response& response, int status, const std::string& why)
    {
        response.status = status;
        response.set_content (std::to_string (status) + " " + reasonFor (status) + ": " + why + "\n",
                              "text/plain; charset=utf-8");
    }

    void refuseMethod (httplib::Response& response, const char* allowed)
    {
        response.set_header ("Allow", allowed);
        fail (response, 405, std::string ("use ") + allowed);
    }

    bool isReadMethod (const std::string& method) { return method == "GET" || method == "HEAD"; }

    /** The page's own address keys: optional, but when present they must look like what the
        plug-in sends (time in ms, 32-digit instance id, version text). */
    std::optional<std::string> checkPageQuery (const httplib::Request& request)
    {
        if (request.has_param ("t"))
        {
            const auto t = request.get_param_value ("t");

            if (t.empty() || t.size() > 20 || ! allOf (t, isDigit))
                return "t must be a time in milliseconds";
        }

        if (request.has_param ("uid"))
        {
            const auto uid = request.get_param_value ("uid");

            if (uid.size() != codeIdLength || ! allOf (uid, isLowerHex))
                return "uid must be 32 lower-case hexadecimal digits";
        }

        if (request.has_param ("v"))
        {
            const auto v = request.get_param_value ("v");
            const auto isVersionChar = [] (char c) { return isAsciiAlnum (c) || c == '.' || c == '-' || c == '+'; };

            if (v.empty() || v.size() > 32 || ! allOf (v, isVersionChar))
                return "v must be a version text";
        }

        return std::nullopt;
    }
}

//==============================================================================
PageServer::PageServer (Settings s, const std::string& certificateFile, const std::string& keyFile)
    : settings (std::move (s)),
      server (std::make_unique<httplib::SSLServer> (certificateFile.c_str(), keyFile.c_str()))
{
    std::error_code error;
    fs::create_directories (codeFolder(), error);

    server->set_payload_max_length (settings.maxCodeBytes);
    server->set_default_headers ({ { "X-Content-Type-Options", "nosniff" },
                                   { "Referrer-Policy", "no-referrer" },
                                   { "Cache-Control", "no-store" } });

    // Every method and every path comes here, so that routing, method checks and errors are
    // decided in one place instead of by the library's pattern table.
    const auto handler = [this] (const httplib::Request& request, httplib::Response& response)
    {
        handle (request, response);
    };

    server->Get (".*", handler);
    server->Post (".*", handler);
    server->Put (".*", handler);
    server->Patch (".*", handler);
    server->Delete (".*", handler);
    server->Options (".*", handler);

    // Errors the library answers itself (an oversized body, a malformed request line) get a
    // readable body too.
    server->set_error_handler ([limit = settings.maxCodeBytes] (const httplib::Request&, httplib::Response& response)
    {
        if (! response.body.empty())
            return;

        if (response.status == 413)
            fail (response, 413, "request body larger than " + std::to_string (limit) + " bytes");
        else
            fail (response, response.status, "malformed request");
    });

    server->set_exception_handler ([] (const httplib::Request&, httplib::Response& response, std::exception_ptr)
    {
        fail (response, 500, "the server could not answer");
    });

    if (settings.onRequest != nullptr)
        server->set_logger ([this] (const httplib::Request& request, const httplib::Response& response)
        {
            settings.onRequest (request.method, request.target, response.status);
        });
}

PageServer::~PageServer()
{
    stop();
}

bool PageServer::isValid() const
{
    return server->is_valid();
}

int PageServer::bind (const std::string& address, int port)
{
    if (! isValid())
        return -1;

    if (port == 0)
        boundPort = server->bind_to_any_port (address);
    else
        boundPort = server->bind_to_port (address, port) ? port : -1;

    return boundPort;
}

bool PageServer::run()
{
    return boundPort > 0 && server->listen_after_bind();
}

void PageServer::stop()
{
    server->stop();
}

std::string PageServer::origin() const
{
    auto text = "https://" + settings.publicHost;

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
    return text.size() == codeIdLength && allOf (text, isLowerHex);
}

bool PageServer::isPageFileName (const std::string& text)
{
    if (text.empty() || text.size() > maxPageFileNameLength || ! isAsciiAlnum (text.front()))
        return false;

    const auto isNameChar = [] (char c) { return isAsciiAlnum (c) || c == '-' || c == '_' || c == '.'; };
    return allOf (text, isNameChar) && contentTypeFor (text).has_value();
}

fs::path PageServer::codeFolder() const
{
    return settings.dataFolder / "code";
}

//==============================================================================
void PageServer::handle (const httplib::Request& request, httplib::Response& response)
{
    const auto& path = request.path; // already percent-decoded by the library

    if (looksLikePathTrick (path))
        return fail (response, 400, "bad path");

    if (startsWith (path, pagePrefix))
    {
        if (! isReadMethod (request.method))
            return refuseMethod (response, "GET, HEAD");

        const auto name = path.substr (std::string (pagePrefix).size());

        if (name.empty())
            return servePage (request, response, "index.html");

        if (! isPageFileName (name))
            return fail (response, 404, "no such page file");

        return servePage (request, response, name);
    }

    if (path == codeUploadPath)
    {
        if (request.method != "POST")
            return refuseMethod (response, "POST");

        return storeCode (request, response);
    }

    if (startsWith (path, codePrefix))
    {
        const auto name = path.substr (std::string (codePrefix).size());
        const auto id = name.substr (0, name.size() - std::min (name.size(), std::string (codeExtension).size()));

        if (! endsWith (name, codeExtension) || ! isCodeId (id))
            return fail (response, 404, "no such code");

        if (! isReadMethod (request.method))
            return refuseMethod (response, "GET, HEAD");

        return serveCode (id, response);
    }

    fail (response, 404, "no such path");
}

void PageServer::servePage (const httplib::Request& request, httplib::Response& response, const std::string& fileName)
{
    if (fileName == "index.html")
        if (const auto problem = checkPageQuery (request))
            return fail (response, 400, *problem);

    const auto contents = readRegularFile (settings.pageFolder / fileName);

    if (! contents)
        return fail (response, 404, "no such page file");

    response.set_header ("Content-Security-Policy",
                         "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    response.set_content (*contents, *contentTypeFor (fileName));
}

void PageServer::storeCode (const httplib::Request& request, httplib::Response& response)
{
    // A page of another site may post here from the user's browser; only our own page may store.
    if (request.has_header ("Origin") && request.get_header_value ("Origin") != origin())
        return fail (response, 403, "code is accepted only from the editor page");

    if (request.body.empty())
        return fail (response, 400, "no code in the request body");

    if (request.body.size() > settings.maxCodeBytes)
        return fail (response, 413, "code larger than " + std::to_string (settings.maxCodeBytes) + " bytes");

    const auto id = randomCodeId();
    std::error_code error;
    fs::create_directories (codeFolder(), error);

    if (! id || ! writeNewFile (codeFolder() / (*id + codeExtension), request.body))
        return fail (response, 500, "the code could not be stored");

    const auto address = codeAddress (*id);
    response.status = 201;
    response.set_header ("Location", address);
    response.set_content (address, "text/plain; charset=utf-8");
}

void PageServer::serveCode (const std::string& id, httplib::Response& response)
{
    const auto contents = readRegularFile (codeFolder() / (id + codeExtension));

    if (! contents)
        return fail (response, 404, "no such code");

    response.set_content (*contents, "text/plain; charset=utf-8");
}
