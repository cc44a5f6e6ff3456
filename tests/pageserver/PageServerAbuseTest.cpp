#include "LoadScenarios.h"
#include "PageServerChild.h"
#include "TlsTestClient.h"

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
    constexpr long megabyte = 1024 * 1024;

    /** A certificate authority with a localhost certificate, made once for the whole suite and
        removed with everything beside it when the suite ends. */
    struct SuiteFolder
    {
        fs::path root;

        SuiteFolder()
        {
            std::string pattern = (fs::temp_directory_path() / "brindlewaver-abuse-XXXXXX").string();
            root = ::mkdtemp (pattern.data());
            const auto command = std::string (BRINDLEWAVER_MAKE_TEST_CA) + " --no-install '" + (root / "ca").string() + "' > /dev/null";

            if (std::system (command.c_str()) != 0)
                throw std::runtime_error ("make-test-ca failed");
        }

        ~SuiteFolder()
        {
            std::error_code error;
            fs::remove_all (root, error);
        }
    };

    fs::path caFolder()
    {
        static const SuiteFolder folder;
        return folder.root / "ca";
    }

    /** The server program with a data folder of its own, answering one ordinary request
        before the test, so that its memory baseline includes a warmed-up TLS stack. */
    class ServerProgram
    {
    public:
        explicit ServerProgram (const std::vector<std::string>& options = {})
            : dataFolder (caFolder().parent_path() / ("data-" + std::to_string (++runs))),
              child (BRINDLEWAVER_PAGE_SERVER_BINARY, caFolder(), BRINDLEWAVER_PAGE_DIR, dataFolder, options)
        {
            if (child.isRunning())
                get ("127.0.0.1");
        }

        ~ServerProgram()
        {
            std::error_code error;
            fs::remove_all (dataFolder, error);
        }

        int get (const std::string& address) const
        {
            TlsTestClient client ((caFolder() / "ca.pem").string());

            if (! client.connect (address, child.getPort(), 10s)
                || ! client.send ("GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"))
                return 0;

            const auto answer = client.readAnswer();
            return answer ? answer->status : 0;
        }

        LoadScenarios::Target target() const
        {
            return { (caFolder() / "ca.pem").string(), child.getPort(), child.getOrigin() };
        }

        inline static int runs = 0;
        fs::path dataFolder;
        PageServerChild child;
    };

    struct HostileRequest
    {
        const char* what;
        std::function<std::vector<int> (const LoadScenarios::Target&)> send;
        int status;
    };

    void PrintTo (const HostileRequest& request, std::ostream* os) { *os << request.what; }

    class HostileRequests : public testing::TestWithParam<HostileRequest>
    {};

    TEST_P (HostileRequests, AreRefusedWithoutGrowingTheServer)
    {
        const auto& [what, send, status] = GetParam();
        ServerProgram server;
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();
        const auto before = server.child.residentBytes();

        for (int answered : send (server.target()))
            EXPECT_EQ (answered, status);

        const auto peak = server.child.peakResidentBytes();
        EXPECT_LT (peak - before, 8 * megabyte) << "grew from " << before << " to " << peak << " bytes";
        EXPECT_LT (peak, 64 * megabyte);
        EXPECT_EQ (server.get ("127.0.0.1"), 200) << "still serving afterwards";
        EXPECT_EQ (LoadScenarios::bytesBelow (server.dataFolder), 0u);
    }

    std::vector<int> fourAtOnce (const LoadScenarios::Target& target, const std::string& coding)
    {
        static const std::map<std::string, std::string> bombs {
            { "gzip", LoadScenarios::compressionBomb ("gzip", 64 << 20) },
            { "br", LoadScenarios::compressionBomb ("br", 64 << 20) },
        };

        return LoadScenarios::postInParallel (target, "Content-Encoding: " + coding + "\r\n", bombs.at (coding), 4);
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (PageServer, HostileRequests, testing::Values (
        HostileRequest { "four gzip bodies that inflate to 64 MiB each", [] (const auto& target) { return fourAtOnce (target, "gzip"); }, 415 },
        HostileRequest { "four brotli bodies that inflate to 64 MiB each", [] (const auto& target) { return fourAtOnce (target, "br"); }, 415 },
        HostileRequest { "a chunked body of 16 MiB", [] (const auto& target) { return std::vector<int> { LoadScenarios::chunkedUpload (target, 16 << 20) }; }, 411 },
        HostileRequest { "100000 header lines", [] (const auto& target) { return std::vector<int> { LoadScenarios::headerFlood (target, 100'000) }; }, 431 },
        HostileRequest { "four bodies of 4 MiB", [] (const auto& target) { return LoadScenarios::postInParallel (target, {}, std::string (4 << 20, 'a'), 4); }, 413 }
    ), [] (const testing::TestParamInfo<HostileRequest>& info) { return "Case" + std::to_string (info.index); });
    // clang-format on

    TEST (PageServerProgram, AnswersWhileFiftyConnectionsTrickleTheirRequests)
    {
        ServerProgram server;
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        const LoadScenarios::SlowClients slow (server.target(), 50, LoadScenarios::SlowStage::head, 1s);

        for (double latency : LoadScenarios::legitimateGets (server.target(), 3, 5s))
            EXPECT_GE (latency, 0.0) << "a GET went unanswered";
    }

    /** Client i from 127.A.B.1, a /24 of its own: none of them the tests' own 127.0.0.1. */
    std::string networkOfItsOwn (int i) { return "127." + std::to_string (1 + i / 250) + "." + std::to_string (i % 250) + ".1"; }

    TEST (PageServerProgram, AnswersAtOnceWhileHundredsOfConnectionsWait)
    {
        // More connections wait, in the handshake and in the request head, than there were
        // threads for them; each waits for 10 s before the server gives up on it. A GET made
        // meanwhile is answered at its first try, with all of them still held.
        ServerProgram server;
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        const LoadScenarios::SlowClients inHandshake (server.target(), 300, LoadScenarios::SlowStage::handshake, 1s, networkOfItsOwn);
        const LoadScenarios::SlowClients inHead (server.target(), 64, LoadScenarios::SlowStage::head, 1s,
                                                 [] (int i) { return networkOfItsOwn (300 + i); });
        ASSERT_EQ (inHandshake.connected(), 300);
        ASSERT_EQ (inHead.connected(), 64);

        for (double latency : LoadScenarios::legitimateGets (server.target(), 3, 5s))
            EXPECT_GE (latency, 0.0) << "a GET went unanswered at its first try";

        EXPECT_EQ (inHandshake.open(), 300);
        EXPECT_EQ (inHead.open(), 64);
    }

    struct ConnectionLimit
    {
        const char* what;
        std::vector<std::string> options;
        std::function<std::string (int)> sourceOf;
    };

    void PrintTo (const ConnectionLimit& limit, std::ostream* os) { *os << limit.what; }

    class ConnectionLimits : public testing::TestWithParam<ConnectionLimit>
    {};

    TEST_P (ConnectionLimits, MakeTheLongestWaitingConnectionGiveWay)
    {
        const auto& [what, options, sourceOf] = GetParam();
        ServerProgram server (options);
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        // Sixteen connections that never say a word fill the limit; the server accepts them in
        // order, so the first one has waited longest when the GET comes.
        const LoadScenarios::SlowClients idle (server.target(), 16, LoadScenarios::SlowStage::handshake, 1h, sourceOf);
        ASSERT_EQ (idle.connected(), 16);

        EXPECT_EQ (server.get ("127.0.0.1"), 200);
        EXPECT_EQ (idle.open(), 15);
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (PageServer, ConnectionLimits, testing::Values (
        ConnectionLimit { "the GET's own network at its limit", { "--max-connections-per-network", "16" }, [] (int) { return std::string ("127.0.0.2"); } },
        ConnectionLimit { "the server at its limit", { "--max-connections", "16" }, networkOfItsOwn }
    ), [] (const testing::TestParamInfo<ConnectionLimit>& info) { return "Case" + std::to_string (info.index); });
    // clang-format on

    TEST (PageServerProgram, HoldsNoMoreConnectionsThanItHasDescriptorsFor)
    {
        // 100 descriptors: fewer connections than 100 fit beside what the server needs itself.
        const auto dataFolder = caFolder().parent_path() / "data-descriptor-limit";
        PageServerChild child (BRINDLEWAVER_PAGE_SERVER_BINARY, caFolder(), BRINDLEWAVER_PAGE_DIR, dataFolder, {},
                               { "prlimit", "--nofile=100", "--" });
        ASSERT_TRUE (child.isRunning()) << child.getOutput();

        const LoadScenarios::Target target { (caFolder() / "ca.pem").string(), child.getPort(), child.getOrigin() };
        const LoadScenarios::SlowClients idle (target, 120, LoadScenarios::SlowStage::handshake, 1h, networkOfItsOwn);

        EXPECT_GE (LoadScenarios::legitimateGets (target, 1, 10s).front(), 0.0);
        EXPECT_LT (idle.open(), 100) << "the longest waiting gave way";
        EXPECT_GT (idle.open(), 0);
    }

    /** A program line that runs the server as a user with no other process, in a user
        namespace of its own, allowed that many threads (RLIMIT_NPROC counts the threads of the
        user in the namespace, and does not hold for root); empty where this cannot be made. */
    std::vector<std::string> withThreadLimit (int threads)
    {
        std::vector<std::string> launcher;

        if (::geteuid() == 0)
            launcher = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };

        launcher.insert (launcher.end(), { "unshare", "--user", "--", "prlimit", "--nproc=" + std::to_string (threads), "--" });
        auto probe = launcher;
        probe.push_back ("true");
        return ProgramRunner::runAndWait (probe) == 0 ? launcher : std::vector<std::string> {};
    }

    TEST (PageServerProgram, KeepsServingWhenItMayNotStartMoreThreads)
    {
        // Two threads: main and its signal thread, none for the handlers, so requests are
        // handled on the event loop. Another user must be able to read the certificate and the
        // key for this.
        const auto launcher = withThreadLimit (2);

        if (launcher.empty())
            GTEST_SKIP() << "no user namespace with a thread limit can be made here";

        fs::permissions (caFolder().parent_path(), fs::perms::others_exec, fs::perm_options::add);
        fs::permissions (caFolder(), fs::perms::others_exec, fs::perm_options::add);
        fs::permissions (caFolder() / "localhost.key", fs::perms::others_read, fs::perm_options::add);

        const auto dataFolder = caFolder().parent_path() / "data-thread-limit";
        PageServerChild child (BRINDLEWAVER_PAGE_SERVER_BINARY, caFolder(), BRINDLEWAVER_PAGE_DIR, dataFolder, {}, launcher);
        ASSERT_TRUE (child.isRunning()) << child.getOutput();
        EXPECT_LE (child.threadCount(), 2);

        // Sixty-four clients at once, each on a connection of its own.
        const LoadScenarios::Target target { (caFolder() / "ca.pem").string(), child.getPort(), child.getOrigin() };
        std::vector<std::thread> clients;
        std::atomic<int> answered { 0 };

        for (int i = 0; i < 64; ++i)
            clients.emplace_back ([&] {
                for (double latency : LoadScenarios::legitimateGets (target, 1, 20s))
                    answered += latency >= 0 ? 1 : 0;
            });

        for (auto& client : clients)
            client.join();

        EXPECT_EQ (answered, 64);
        EXPECT_EQ (LoadScenarios::legitimateGets (target, 1, 10s).front() >= 0, true) << "still serving";
        EXPECT_LE (child.threadCount(), 2);
    }

    TEST (PageServerProgram, OneNetworkCannotTakeTheUploadBudgetOfTheOthers)
    {
        // 1 MiB uploads, of which one network may have 4 MiB being received at once.
        ServerProgram server;
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        auto slowNetwork = server.target();
        slowNetwork.sourceAddress = "127.0.7.1";
        const auto head = "POST /api/code HTTP/1.1\r\nHost: localhost\r\nOrigin: " + slowNetwork.origin
                        + "\r\nContent-Length: 1048576\r\nExpect: 100-continue\r\n\r\n";
        std::vector<std::unique_ptr<TlsTestClient>> holding;

        // "100 Continue" tells that the server took the body's share and waits for it.
        for (int i = 0; i < 4; ++i)
        {
            holding.push_back (std::make_unique<TlsTestClient> (slowNetwork.caFile));
            ASSERT_TRUE (holding.back()->connect (slowNetwork.address, slowNetwork.port, 10s, slowNetwork.sourceAddress));
            ASSERT_TRUE (holding.back()->send (head));
            const auto interim = holding.back()->readAnswer (false, true);
            ASSERT_TRUE (interim);
            EXPECT_EQ (interim->status, 100);
        }

        TlsTestClient fifth (slowNetwork.caFile);
        ASSERT_TRUE (fifth.connect (slowNetwork.address, slowNetwork.port, 10s, slowNetwork.sourceAddress));
        fifth.send (head);
        const auto refused = fifth.readAnswer (false, true);
        ASSERT_TRUE (refused);
        EXPECT_EQ (refused->status, 503) << "beyond the network's share";

        auto otherNetwork = server.target();
        otherNetwork.sourceAddress = "127.0.8.1";
        EXPECT_EQ (LoadScenarios::postInParallel (otherNetwork, {}, std::string (1 << 20, 'c'), 2), (std::vector<int> { 201, 201 }));
    }

    TEST (PageServerProgram, OneNetworkCannotFillTheStoreForTheOthers)
    {
        ServerProgram server ({ "--max-stored-bytes", std::to_string (8 * megabyte), "--max-stored-bytes-per-network",
                                std::to_string (2 * megabyte), "--upload-burst", "100" });
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        auto filler = server.target();
        filler.sourceAddress = "127.0.5.1";
        const auto filled = LoadScenarios::uploads (filler, 1, 10, 1 << 20, 60s);
        EXPECT_EQ (filled.stored, 10) << "its own oldest texts made room";
        EXPECT_LE (LoadScenarios::bytesBelow (server.dataFolder), static_cast<std::uint64_t> (2 * megabyte));

        auto other = server.target();
        other.sourceAddress = "127.0.6.1";
        EXPECT_EQ (LoadScenarios::postInParallel (other, {}, std::string (1 << 20, 'o'), 1), std::vector<int> { 201 });
    }

    TEST (PageServerProgram, AFillAttemptStopsAtTheStoreLimit)
    {
        // Every stored text is younger than the default minimum age, so none may go to make room.
        ServerProgram server ({ "--max-stored-bytes", std::to_string (4 * megabyte) });
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        const auto figures = LoadScenarios::uploads (server.target(), 4, 10, 1 << 20, 30s);

        EXPECT_EQ (figures.stored, 4);
        EXPECT_EQ (figures.refused, 36);
        EXPECT_LE (LoadScenarios::bytesBelow (server.dataFolder), static_cast<std::uint64_t> (4 * megabyte));
    }

    TEST (PageServerProgram, ServesEveryLoopbackAddressOfLocalhost)
    {
        ServerProgram server;
        ASSERT_TRUE (server.child.isRunning()) << server.child.getOutput();

        EXPECT_EQ (server.get ("127.0.0.1"), 200);

        TlsTestClient probe ((caFolder() / "ca.pem").string());

        if (! probe.connect ("::1", 1, 1s) && errno == EADDRNOTAVAIL)
            GTEST_SKIP() << "this machine has no IPv6 loopback";

        EXPECT_EQ (server.get ("::1"), 200);
    }
}
