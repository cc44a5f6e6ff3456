#include "LoadScenarios.h"
#include "PageServerChild.h"
#include "TlsTestClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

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

        const auto latencies = LoadScenarios::legitimateGets (server.target(), 3, 5s);

        for (double latency : latencies)
            EXPECT_GE (latency, 0.0) << "a GET went unanswered";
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
