#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace httplib
{
    class SSLServer;
    struct Request;
    struct Response;
}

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
*/
class PageServer
{
public:
    struct Settings
    {
        std::filesystem::path pageFolder;
        std::filesystem::path dataFolder;
        std::string publicHost = "localhost"; // host name in the addresses handed out
        std::size_t maxCodeBytes = 1024 * 1024;

        /** When set, called once for every request answered, after the answer went out, on
            the server thread that answered it: the method, the request target as it arrived
            (path and query, not decoded) and the status sent. */
        std::function<void (const std::string& method, const std::string& target, int status)> onRequest;
    };

    PageServer (Settings settings, const std::string& certificateFile, const std::string& keyFile);
    ~PageServer();

    /** False when the certificate or the key could not be loaded. */
    bool isValid() const;

    /** Binds to the address and port (0 picks a free port). Returns the port, or -1. */
    int bind (const std::string& address, int port);

    /** Serves requests until stop() is called. Call after bind(); blocks. */
    bool run();

    /** Stops run(); may be called from any thread. */
    void stop();

    /** "https://" + host name, and ":" + port unless it is 443. Valid after bind(). */
    std::string origin() const;

    /** The address at which the code stored under the id is served. */
    std::string codeAddress (const std::string& id) const;

    static bool isCodeId (const std::string& text);
    static bool isPageFileName (const std::string& text);

private:
    void handle (const httplib::Request& request, httplib::Response& response);
    void servePage (const httplib::Request& request, httplib::Response& response, const std::string& fileName);
    void storeCode (const httplib::Request& request, httplib::Response& response);
    void serveCode (const std::string& id, httplib::Response& response);

    std::filesystem::path codeFolder() const;

    Settings settings;
    std::unique_ptr<httplib::SSLServer> server;
    int boundPort = -1;
};
