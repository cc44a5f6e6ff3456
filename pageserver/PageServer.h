#pragma once

#include "CodeStore.h"
#include "HttpsServer.h"
#include "UploadRateLimiter.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

/**
    The editor page's HTTPS server.

    It serves the files of the page folder under "/host-ui/" and keeps the Csound code that the
    page posts, each text under a fresh random id in its data folder, so that the plug-in can fetch
    it back from an https address on this server's own origin:

        GET  /host-ui/?t=...&uid=...&v=...   the page (index.html)
        GET  /host-ui/<file>                 one file of the page folder (no subfolders)
        POST /api/code                       stores the body; 201 with its address as the body
        GET  /code/<32 hex digits>.csd       exactly the stored bytes

    Request paths never become file paths: page files must have a plain file name and stored code
    is found by its hex id alone, so nothing outside the two folders is read or written.

    Only the page itself may store code (its uploads carry its Origin), each client network (see
    ClientNetwork) only so often, and the stored texts are bounded in count and bytes, in all and
    per client network (see CodeStore).
*/
class PageServer
{
public:
    struct Settings
    {
        std::filesystem::path pageFolder;
        std::filesystem::path dataFolder;

        /** "https://host" or "https://host:port", as the page and the plug-in reach this server;
            empty: https://localhost with the bound port. Addresses handed out start with it, and
            uploads must come from a page of it. */
        std::string publicOrigin;

        std::size_t maxCodeBytes = 1024 * 1024;
        CodeStore::Limits storage;
        double uploadsPerMinute = 60.0; // per client network, after the burst
        std::size_t uploadBurst = 20;
        HttpsServer::Limits connections; // its body limit is maxCodeBytes

        /** When set, called once for every request answered, after the answer went out, on
            the server thread that answered it: the method, the request target as it arrived
            (path and query, not decoded) and the status sent. */
        std::function<void (const std::string& method, const std::string& target, int status)> onRequest;
    };

    PageServer (Settings settings, const std::string& certificateFile, const std::string& keyFile);
    ~PageServer();

    /** False when the certificate or the key could not be loaded. */
    bool isValid() const;

    /** Listens on one numeric address (port 0 picks a free port). Returns the port, or -1. */
    int bind (const std::string& address, int port);

    /** Listens on every loopback address that "localhost" may name, 127.0.0.1 and ::1 (the
        latter only where the machine has IPv6), on one port. Returns the port, or -1. */
    int bindLocalhost (int port);

    /** Serves requests until stop() is called. Call after bind(); blocks. */
    bool run();

    /** Stops run(); may be called from any thread, also before run(). */
    void stop();

    /** How many connections may be open at once (see HttpsServer). */
    std::size_t connectionCapacity() const { return server.connectionCapacity(); }

    /** The public origin; with none set, "https://localhost" and ":" + port unless it is 443.
        Valid after bind(). */
    std::string origin() const;

    /** The address at which the code stored under the id is served. */
    std::string codeAddress (const std::string& id) const;

    static bool isCodeId (const std::string& text);
    static bool isPageFileName (const std::string& text);

    /** "https://" + a host name or bracketed IPv6 address + an optional ":port", nothing else. */
    static bool isValidOrigin (const std::string& text);

private:
    HttpResponse handle (const HttpRequest& request);
    HttpResponse servePage (const HttpRequest& request, const std::string& fileName) const;
    HttpResponse storeCode (const HttpRequest& request);
    HttpResponse serveCode (const std::string& id) const;

    Settings settings;
    CodeStore codeStore;
    UploadRateLimiter uploadLimiter;
    HttpsServer server;
    int boundPort = -1;
};
