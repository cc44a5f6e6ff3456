/*
 * Runs an in-process PageServer over TLS on a loopback port chosen by the system, and checks it
 * only from the outside. The tests cover what it serves from the page folder, how posted code is
 * stored and served back, which requests it refuses and how, and how it handles raw HTTP/1.1,
 * deadlines, upload rates and body limits. sharedFiles makes the files every test uses once: the
 * page folder, a secret beside it, a symlink, a subfolder and a test CA. Each test gets its own
 * data folder and its own server, which SetUp starts on a thread and TearDown stops. Subclasses
 * change settings through adjust before the server is built.
 */
#include "PageServer.h"
#include "TlsTestClient.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{
    // A 32-character lowercase hex value, used as the page's uid parameter in requests the server
    // is expected to accept.
    constexpr const char* instanceId = "0123456789abcdef0123456789abcdef";

    void writeFile (const fs::path& file, const std::string& contents)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before anything links to it or reads it.
        std::ofstream (file, std::ios::binary) << contents;
    }

    std::vector<fs::path> filesBelow (const fs::path& folder)
    {
        std::vector<fs::path> files;

        // Collects everything but folders, at any depth. Tests count these entries to prove what
        // was stored, or that nothing was.
        for (const auto& entry : fs::recursive_directory_iterator (folder))
            if (! entry.is_directory())
                files.push_back (entry.path());

        return files;
    }

    /** A page folder, a secret beside it that must never be served, and a certificate
        authority with a localhost certificate, made once for the whole suite. */
    struct SharedFiles
    {
        fs::path root;
        fs::path pageFolder;
        fs::path caFolder;

        // mkdtemp gives each run a folder of its own. linked.js is a symlink from inside the page
        // folder to secret.txt outside it, so the refusal tests can check that the server does not
        // follow links.
        SharedFiles()
        {
            std::string pattern = (fs::temp_directory_path() / "brindlewaver-pageserver-XXXXXX").string();
            root = ::mkdtemp (pattern.data());
            pageFolder = root / "page";
            caFolder = root / "ca";
            fs::create_directories (pageFolder);

            writeFile (pageFolder / "index.html", "<!doctype html><title>editor</title>");
            writeFile (pageFolder / "app.js", "window.loaded = true;\n");
            writeFile (root / "secret.txt", "not for the web");
            fs::create_symlink (root / "secret.txt", pageFolder / "linked.js");
            fs::create_directories (pageFolder / "sub");
            writeFile (pageFolder / "sub" / "inner.js", "nested");

            // The CA script path comes from the build. Single quotes keep a folder name with
            // spaces whole. A non-zero exit throws, which fails the first test that asks for the
            // shared files.
            const auto command = std::string (BRINDLEWAVER_MAKE_TEST_CA) + " --no-install '" + caFolder.string() + "' > /dev/null";
            if (std::system (command.c_str()) != 0)
                throw std::runtime_error ("make-test-ca failed");
        }

        ~SharedFiles()
        {
            std::error_code error;
            fs::remove_all (root, error);
        }
    };

    const SharedFiles& sharedFiles()
    {
        // A function-local static is built on the first call and removed at program exit, so all
        // tests in the process share one copy.
        static SharedFiles files;
        return files;
    }

    /** Stands for the page's own origin in request headers. */
    const std::string pageOriginMark = "<page>";

    // Builds a fresh server for each test. The send, upload and connectRaw helpers all reach it
    // through port.
    class PageServerTest : public testing::Test
    {
    protected:
        // A small limit keeps the at-limit and over-limit uploads cheap. SmallBodyBudget sets its
        // in-flight budget to half of this value.
        static constexpr std::size_t codeLimit = 4096;

        /** Settings for one test; the fixture's defaults otherwise. */
        virtual void adjust (PageServer::Settings&) {}

        void SetUp() override
        {
            const auto& shared = sharedFiles();
            // The process id and the test name keep data folders apart across tests and across
            // processes running the suite at once, so filesBelow sees only this test's files.
            dataFolder = shared.root / ("data-" + std::to_string (::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());

            PageServer::Settings settings;
            settings.pageFolder = shared.pageFolder;
            settings.dataFolder = dataFolder;
            settings.maxCodeBytes = codeLimit;
            // adjust runs after the defaults are set, so a subclass can override any of them.
            adjust (settings);

            server = std::make_unique<PageServer> (settings, (shared.caFolder / "localhost.pem").string(),
                                                   (shared.caFolder / "localhost.key").string());
            ASSERT_TRUE (server->isValid());
            // Port 0 asks the system for a free port. bind returns the port it chose, and
            // makeClient, pageOrigin and connectRaw all depend on it.
            port = server->bind ("127.0.0.1", 0);
            ASSERT_GT (port, 0);
            // run blocks while it serves, so it gets its own thread.
            serverThread = std::thread ([this] { server->run(); });
        }

        void TearDown() override
        {
            // stop must come before join; join would otherwise wait for a run that never returns.
            server->stop();

            if (serverThread.joinable())
                serverThread.join();

            std::error_code error;
            fs::remove_all (dataFolder, error);
        }

        /** A client that checks the server's certificate against the test authority only. */
        std::unique_ptr<httplib::SSLClient> makeClient() const
        {
            auto client = std::make_unique<httplib::SSLClient> ("localhost", port);
            client->set_ca_cert_path ((sharedFiles().caFolder / "ca.pem").string().c_str());
            client->enable_server_certificate_verification (true);
            client->set_address_family (AF_INET);
            return client;
        }

        httplib::Result send (const std::string& method, const std::string& path, const std::string& body = {},
                              httplib::Headers headers = {}) const
        {
            httplib::Request request;
            request.method = method;
            request.path = path;
            request.body = body;
            // headers is taken by value so that the "<page>" mark can be replaced with the real
            // origin, which is known only once port is set.
            for (auto& [name, value] : headers)
                if (value == pageOriginMark)
                    value = pageOrigin();

            request.headers = std::move (headers);

            // Content-Type is set only when there is a body, so the empty-code case sends a bare
            // POST.
            if (! body.empty())
                request.set_header ("Content-Type", "text/plain; charset=utf-8");

            // A new client is made for each request, so no connection state carries over from one
            // request to the next.
            return makeClient()->send (request);
        }

        /** An upload as the page makes it. */
        httplib::Result upload (const std::string& code) const
        {
            return send ("POST", "/api/code", code, { { "Origin", pageOriginMark } });
        }

        std::string pageOrigin() const { return "https://localhost:" + std::to_string (port); }

        std::unique_ptr<TlsTestClient> connectRaw() const
        {
            auto client = std::make_unique<TlsTestClient> ((sharedFiles().caFolder / "ca.pem").string());
            EXPECT_TRUE (client->connect ("127.0.0.1", port, std::chrono::seconds (10)));
            return client;
        }

        std::string pathOf (const std::string& address) const
        {
            const auto origin = pageOrigin();
            // Checks that the address begins with the origin and a slash, then returns what
            // follows, such as "/code/<32 hex>.csd".
            EXPECT_EQ (address.rfind (origin + "/", 0), 0u) << address;
            return address.substr (origin.size());
        }

        fs::path dataFolder;
        std::unique_ptr<PageServer> server;
        std::thread serverThread;
        int port = -1;
    };

    TEST_F (PageServerTest, ServesThePageAtThePluginsAddress)
    {
        // The t, uid and v values here have the forms the server accepts; the "bad time", "bad
        // instance id" and "bad version" cases change one of them each.
        const auto page = send ("GET", std::string ("/host-ui/?t=1718000000123&uid=") + instanceId + "&v=1.0.1");
        ASSERT_TRUE (page) << httplib::to_string (page.error());
        EXPECT_EQ (page->status, 200);
        EXPECT_EQ (page->body, "<!doctype html><title>editor</title>");
        EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html; charset=utf-8");

        const auto script = send ("GET", "/host-ui/app.js");
        ASSERT_TRUE (script);
        EXPECT_EQ (script->status, 200);
        EXPECT_EQ (script->body, "window.loaded = true;\n");
        EXPECT_EQ (script->get_header_value ("Content-Type"), "text/javascript; charset=utf-8");
    }

    TEST_F (PageServerTest, PostedCodeIsServedBackByteForByteUnderItsOwnOrigin)
    {
        // Carries CRLF, non-ASCII UTF-8, quotes and a backslash, so any re-encoding or line-ending
        // change on the way would make the bodies differ.
        const std::string code = "<CsoundSynthesizer>\r\n; Grüße ♪ 'quoted' \\ back\n\tinstr 1\n</CsoundSynthesizer>";

        const auto stored = upload (code);
        ASSERT_TRUE (stored);
        ASSERT_EQ (stored->status, 201) << stored->body;

        const auto& address = stored->body;
        // The address must be the page origin, then /code/, then exactly 32 lowercase hex digits
        // and .csd.
        const std::regex addressForm ("https://localhost:" + std::to_string (port) + "/code/[0-9a-f]{32}\\.csd");
        EXPECT_TRUE (std::regex_match (address, addressForm)) << address;
        EXPECT_EQ (stored->get_header_value ("Location"), address);

        const auto fetched = send ("GET", pathOf (address));
        ASSERT_TRUE (fetched);
        EXPECT_EQ (fetched->status, 200);
        EXPECT_EQ (fetched->body, code);

        const auto again = upload (code);
        ASSERT_TRUE (again);
        EXPECT_NE (again->body, address) << "every upload gets an address of its own";

        // Both texts live in the data folder and nothing else was left behind.
        const auto files = filesBelow (dataFolder);
        // Two uploads of the same text must give two files, with no temporary files left beside
        // them.
        ASSERT_EQ (files.size(), 2u);

        for (const auto& file : files)
            EXPECT_TRUE (PageServer::isCodeId (file.stem().string()) && file.extension() == ".csd") << file;
    }

    TEST_F (PageServerTest, CodeUpToTheLimitIsStoredAndLargerCodeIsRefused)
    {
        // Exactly 4096 bytes are accepted. 4097 bytes get 413, a body that starts with "413", and
        // no second file.
        const auto atLimit = upload (std::string (codeLimit, 'a'));
        ASSERT_TRUE (atLimit);
        EXPECT_EQ (atLimit->status, 201);

        const auto overLimit = upload (std::string (codeLimit + 1, 'b'));
        ASSERT_TRUE (overLimit);
        EXPECT_EQ (overLimit->status, 413);
        EXPECT_EQ (overLimit->body.rfind ("413", 0), 0u) << overLimit->body;

        EXPECT_EQ (filesBelow (dataFolder).size(), 1u);
    }

    // One request the server must refuse. what names the case; status is the expected refusal.
    struct RefusedRequest
    {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;
        int status;
    };

    // Makes gtest print a case by its what text instead of dumping its bytes.
    void PrintTo (const RefusedRequest& r, std::ostream* os) { *os << r.what; }

    class RefusedRequests : public PageServerTest,
                            public testing::WithParamInterface<RefusedRequest>
    {};

    TEST_P (RefusedRequests, GetAClearErrorAndChangeNothing)
    {
        // For every case: the expected status, a body starting with that number and a space, no
        // trace of the secret text, and an empty data folder.
        const auto& [what, method, path, body, headers, status] = GetParam();

        const auto result = send (method, path, body, headers);
        ASSERT_TRUE (result) << httplib::to_string (result.error());
        EXPECT_EQ (result->status, status);
        EXPECT_EQ (result->body.rfind (std::to_string (status) + " ", 0), 0u) << result->body;
        EXPECT_EQ (result->body.find ("not for the web"), std::string::npos);
        EXPECT_TRUE (filesBelow (dataFolder).empty());
    }

    const std::string unknownId = "00000000000000000000000000000000";

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (PageServer, RefusedRequests, testing::Values (
        RefusedRequest { "unknown path", "GET", "/nothing-here", {}, {}, 404 },
        RefusedRequest { "root", "GET", "/", {}, {}, 404 },
        RefusedRequest { "page folder without slash", "GET", "/host-ui", {}, {}, 404 },
        RefusedRequest { "parent segment", "GET", "/host-ui/../secret.txt", {}, {}, 400 },
        RefusedRequest { "encoded parent segment", "GET", "/host-ui/%2e%2e/secret.txt", {}, {}, 400 },
        RefusedRequest { "encoded slash in a name", "GET", "/host-ui/..%2fsecret.txt", {}, {}, 400 },
        RefusedRequest { "backslash", "GET", "/host-ui/..%5csecret.txt", {}, {}, 400 },
        RefusedRequest { "symbolic link in the page folder", "GET", "/host-ui/linked.js", {}, {}, 404 },
        RefusedRequest { "subfolder of the page folder", "GET", "/host-ui/sub/inner.js", {}, {}, 404 },
        RefusedRequest { "file type the page does not use", "GET", "/host-ui/secret.txt", {}, {}, 404 },
        RefusedRequest { "hidden file name", "GET", "/host-ui/.index.html", {}, {}, 404 },
        RefusedRequest { "very long path", "GET", "/host-ui/" + std::string (6000, 'a') + ".js", {}, {}, 404 },
        RefusedRequest { "code never stored", "GET", "/code/" + unknownId + ".csd", {}, {}, 404 },
        RefusedRequest { "code id in capitals", "GET", "/code/0123456789ABCDEF0123456789ABCDEF.csd", {}, {}, 404 },
        RefusedRequest { "code id too short", "GET", "/code/0123.csd", {}, {}, 404 },
        RefusedRequest { "code path out of the data folder", "GET", "/code/../../secret.txt", {}, {}, 400 },
        RefusedRequest { "encoded code path out of the data folder", "GET", "/code/%2e%2e%2f%2e%2e%2fsecret.txt", {}, {}, 400 },
        RefusedRequest { "bad instance id", "GET", "/host-ui/?uid=not-hex", {}, {}, 400 },
        RefusedRequest { "bad time", "GET", "/host-ui/?t=soon&uid=" + std::string (instanceId), {}, {}, 400 },
        RefusedRequest { "bad version", "GET", "/host-ui/?v=%3Cscript%3E", {}, {}, 400 },
        RefusedRequest { "posting to the page", "POST", "/host-ui/", "x", {}, 405 },
        RefusedRequest { "reading the upload path", "GET", "/api/code", {}, {}, 405 },
        RefusedRequest { "replacing code", "PUT", "/api/code", "x", {}, 405 },
        RefusedRequest { "deleting code", "DELETE", "/code/" + unknownId + ".csd", {}, {}, 405 },
        RefusedRequest { "empty code", "POST", "/api/code", {}, { { "Origin", pageOriginMark } }, 400 },
        RefusedRequest { "code without an origin", "POST", "/api/code", "x", {}, 403 },
        RefusedRequest { "code with a null origin", "POST", "/api/code", "x", { { "Origin", "null" } }, 403 },
        RefusedRequest { "code from another site", "POST", "/api/code", "x", { { "Origin", "https://elsewhere.invalid" } }, 403 }
    ), [] (const testing::TestParamInfo<RefusedRequest>& info)
    {
        // "encoded parent segment" becomes EncodedParentSegment.
        std::string name;
        bool startOfWord = true;

        for (const char* c = info.param.what; *c != 0; ++c)
        {
            // Any character that is not a letter or a digit is dropped and starts a new word, so
            // "code id too short" becomes CodeIdTooShort. gtest needs such alphanumeric names.
            if (! std::isalnum (static_cast<unsigned char> (*c)))
                startOfWord = true;
            else
            {
                name += startOfWord ? static_cast<char> (std::toupper (static_cast<unsigned char> (*c))) : *c;
                startOfWord = false;
            }
        }

        return name;
    });
    // clang-format on

    TEST_F (PageServerTest, PipelinedRequestsAreAllAnsweredInOrder)
    {
        // Five requests go out in a single write, and the answers must come back in the order the
        // requests were sent.
        const std::string code = "instr 1\nendin";
        const auto client = connectRaw();

        // The POST body is exactly Content-Length bytes with the next GET right after it, so the
        // server can only find where one request ends by its length. The last request asks for
        // Connection: close.
        ASSERT_TRUE (client->send ("GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                   "POST /api/code HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                                   + pageOrigin() + "\r\n"
                                                    "Content-Length: "
                                   + std::to_string (code.size()) + "\r\n\r\n" + code + "GET /nothing-here HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                                                                        "HEAD /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                                                                        "GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));

        // An empty expected body means the body is not compared: the 201 body holds a fresh
        // address, and the HEAD answer has no body.
        const std::vector<std::pair<int, std::string>> expected {
            { 200, "window.loaded = true;\n" }, { 201, "" }, { 404, "" }, { 200, "" }, { 200, "window.loaded = true;\n" }
        };

        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            const auto& [status, body] = expected[i];
            // Index 3 is the HEAD request, so readAnswer reads no body even though Content-Length
            // is given.
            auto answer = client->readAnswer (i == 3);
            ASSERT_TRUE (answer);
            EXPECT_EQ (answer->status, status);

            if (! body.empty())
            {
                EXPECT_EQ (answer->body, body);
            }

            // A HEAD answer tells the length of what a GET would bring, and brings nothing.
            if (answer->status == 200 && answer->body.empty())
            {
                // "window.loaded = true;\n" is 22 bytes. readAnswer lowercases header names, hence
                // "content-length".
                EXPECT_NE (std::find (answer->headers.begin(), answer->headers.end(),
                                      std::pair<std::string, std::string> ("content-length", "22")),
                           answer->headers.end());
            }
        }

        // After Connection: close the server must close the connection. The one POST leaves
        // exactly one file.
        EXPECT_TRUE (client->closedByServer());
        EXPECT_EQ (filesBelow (dataFolder).size(), 1u);
    }

    // One request head sent as raw bytes, with the status a correct HTTP/1.1 server gives it.
    struct RawRequest
    {
        const char* what;
        std::string head; // "<port>" stands for the server's port
        int status;
    };

    void PrintTo (const RawRequest& r, std::ostream* os) { *os << r.what; }

    class RawRequests : public PageServerTest,
                        public testing::WithParamInterface<RawRequest>
    {};

    TEST_P (RawRequests, AreAnsweredAsHttp11Asks)
    {
        const auto& [what, head, status] = GetParam();
        auto request = head;

        // Replaces each six-character "<port>" with the number, turning "Host: localhost:<port>"
        // into "Host: localhost:43117" for port 43117.
        for (auto mark = request.find ("<port>"); mark != std::string::npos; mark = request.find ("<port>"))
            request.replace (mark, 6, std::to_string (port));

        const auto client = connectRaw();
        // The heads carry no blank line of their own; this one ends the head, and no body follows.
        ASSERT_TRUE (client->send (request + "\r\n\r\n"));
        const auto answer = client->readAnswer();
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->status, status) << answer->body;

        if (status == 200)
        {
            EXPECT_EQ (answer->body, "window.loaded = true;\n");
        }
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (PageServer, RawRequests, testing::Values (
        RawRequest { "plain", "GET /host-ui/app.js HTTP/1.1\r\nHost: localhost:<port>", 200 },
        RawRequest { "no Host", "GET /host-ui/app.js HTTP/1.1", 400 },
        RawRequest { "two Host lines", "GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\nHost: localhost", 400 },
        RawRequest { "a Host that is no host", "GET /host-ui/app.js HTTP/1.1\r\nHost: a b/../c@d", 400 },
        RawRequest { "HTTP/1.0 without Host", "GET /host-ui/app.js HTTP/1.0", 200 },
        RawRequest { "absolute target", "GET https://localhost:<port>/host-ui/app.js HTTP/1.1\r\nHost: localhost:<port>", 200 },
        RawRequest { "absolute target with another Host", "GET https://localhost:<port>/host-ui/app.js HTTP/1.1\r\nHost: elsewhere.example", 200 },
        RawRequest { "absolute target with a path trick", "GET https://localhost:<port>/host-ui/../secret.txt HTTP/1.1\r\nHost: localhost", 400 }
    ), [] (const testing::TestParamInfo<RawRequest>& info) { return "Case" + std::to_string (info.index); });
    // clang-format on

    TEST_F (PageServerTest, OnlyAnHttp11UploadGetsAnInterimAnswer)
    {
        const std::string code = "instr 1\nendin";

        // Each version gets its own connection, so nothing left over from one version affects the
        // other.
        for (const std::string version : { "1.1", "1.0" })
        {
            const auto client = connectRaw();
            ASSERT_TRUE (client->send ("POST /api/code HTTP/" + version + "\r\nHost: localhost\r\nOrigin: " + pageOrigin()
                                       + "\r\nContent-Length: " + std::to_string (code.size()) + "\r\nExpect: 100-continue\r\n\r\n"));

            // HTTP/1.1 hears "100 Continue" before it sends the body. HTTP/1.0 cannot know it,
            // so it waits a moment and sends the body anyway: the first answer is the last.
            if (version == "1.1")
            {
                // withInterim returns the 100 answer instead of skipping it. The later call also
                // passes true, so a 100 sent to HTTP/1.0 would show up as the wrong status instead
                // of being hidden.
                const auto interim = client->readAnswer (false, true);
                ASSERT_TRUE (interim);
                EXPECT_EQ (interim->status, 100);
            }
            else
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
            }

            ASSERT_TRUE (client->send (code));
            const auto answer = client->readAnswer (false, true);
            ASSERT_TRUE (answer);
            EXPECT_EQ (answer->status, 201) << "HTTP/" << version;
        }
    }

    class ShortDeadline : public PageServerTest
    {
        void adjust (PageServer::Settings& settings) override
        {
            // A 300 ms deadline covers the whole request, however often its bytes arrive.
            settings.connections.requestTimeout = std::chrono::milliseconds (300);
        }
    };

    TEST_F (ShortDeadline, ARequestTrickledInIsCutOffAtItsDeadline)
    {
        // A byte every 50 ms never lets a single read wait long; only a deadline for the whole
        // request ends it, long before the 2 s this client would take.
        const auto client = connectRaw();
        // The head stays unfinished in the middle of a header value. Once the server closes the
        // connection, send returns false and the loop stops early. At most 40 bytes 50 ms apart
        // would take 2 s.
        bool serverStillReading = client->send ("GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\nX-Slow: ");

        for (int i = 0; i < 40 && serverStillReading; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            serverStillReading = client->send ("a");
        }

        EXPECT_TRUE (client->closedByServer());

        // A new connection after the cut-off must still be served normally.
        EXPECT_EQ (send ("GET", "/host-ui/app.js")->status, 200) << "others are served as before";
    }

    class TightUploadRate : public PageServerTest
    {
        void adjust (PageServer::Settings& settings) override
        {
            // A burst of 2 at one upload a minute: two uploads pass at once, and a third right
            // after them must wait.
            settings.uploadsPerMinute = 1;
            settings.uploadBurst = 2;
        }
    };

    TEST_F (TightUploadRate, UploadsBeyondTheClientsRateAreRefusedUntilLater)
    {
        // Goes first so that a refused upload, if it were counted, would leave only one of the two
        // uploads below able to pass.
        EXPECT_EQ (send ("POST", "/api/code", "x", { { "Origin", "https://elsewhere.invalid" } })->status, 403)
            << "refused uploads do not use up the client's rate";

        EXPECT_EQ (upload ("one")->status, 201);
        EXPECT_EQ (upload ("two")->status, 201);

        const auto third = upload ("three");
        ASSERT_TRUE (third);
        EXPECT_EQ (third->status, 429);
        EXPECT_GE (std::stoi (third->get_header_value ("Retry-After")), 1);
        EXPECT_EQ (filesBelow (dataFolder).size(), 2u);
    }

    class SmallBodyBudget : public PageServerTest
    {
        void adjust (PageServer::Settings& settings) override
        {
            // All connections together may hold 2048 body bytes. That is below the 4096 code
            // limit, so a refusal here gets 503, not 413.
            settings.connections.maxBodyBytesInFlight = codeLimit / 2;
        }
    };

    TEST_F (SmallBodyBudget, BodiesBeyondWhatAllConnectionsMayHoldAreTurnedAwayUnread)
    {
        EXPECT_EQ (upload (std::string (codeLimit / 2, 'a'))->status, 201);

        // 2049 bytes is over the in-flight budget but under the code limit, so only the budget can
        // refuse it, and it does so before reading the body.
        const auto refused = upload (std::string (codeLimit / 2 + 1, 'b'));
        ASSERT_TRUE (refused);
        EXPECT_EQ (refused->status, 503);
        EXPECT_EQ (refused->get_header_value ("Retry-After"), "1");
        EXPECT_EQ (filesBelow (dataFolder).size(), 1u);
    }

    class PublicOrigin : public PageServerTest
    {
        void adjust (PageServer::Settings& settings) override
        {
            settings.publicOrigin = "https://pages.example.test:9443";
        }
    };

    TEST_F (PublicOrigin, AddressesUseItAndUploadsMustComeFromIt)
    {
        EXPECT_EQ (upload ("from localhost")->status, 403);

        const auto stored = send ("POST", "/api/code", "from the page", { { "Origin", "https://pages.example.test:9443" } });
        ASSERT_TRUE (stored);
        ASSERT_EQ (stored->status, 201) << stored->body;
        EXPECT_TRUE (std::regex_match (stored->body, std::regex ("https://pages\\.example\\.test:9443/code/[0-9a-f]{32}\\.csd")))
            << stored->body;

        // Strips the public origin to get the path, which is then fetched through the local port.
        const auto path = stored->body.substr (std::string ("https://pages.example.test:9443").size());
        EXPECT_EQ (send ("GET", path)->body, "from the page");
    }

    TEST (PageServerOrigin, TakesOnlyHttpsWithAHostAndAnOptionalPort)
    {
        for (const auto* valid : { "https://localhost", "https://pages.example.com", "https://pages.example.com:8443",
                                   "https://127.0.0.1:443", "https://[::1]:8443", "https://[::1]" })
            EXPECT_TRUE (PageServer::isValidOrigin (valid)) << valid;

        // Covers an empty string, the wrong scheme, a missing host, a trailing slash, an empty
        // port, ports 0 and 65536, a leading zero, user info, a space, unclosed or empty brackets,
        // a leading hyphen and a missing scheme.
        for (const auto* invalid : { "", "http://localhost", "https://", "https://localhost/", "https://localhost:",
                                     "https://localhost:0", "https://localhost:65536", "https://localhost:08443",
                                     "https://user@localhost", "https://local host", "https://[::1", "https://[]:1",
                                     "https://-bad.example", "localhost:8443" })
            EXPECT_FALSE (PageServer::isValidOrigin (invalid)) << invalid;
    }

    TEST (PageServerLifetime, AStopBeforeRunIsNotLost)
    {
        const auto& shared = sharedFiles();
        PageServer::Settings settings;
        settings.pageFolder = shared.pageFolder;
        settings.dataFolder = shared.root / "data-stop-before-run";
        PageServer server (settings, (shared.caFolder / "localhost.pem").string(), (shared.caFolder / "localhost.key").string());

        ASSERT_GT (server.bind ("127.0.0.1", 0), 0);
        // stop is called with no run in progress; run must still see it, or the test would hang.
        server.stop();
        EXPECT_TRUE (server.run()); // returns at once instead of serving forever
    }
}
