// page_server_load --server PATH [--nginx PATH] [--legacy] [--quick]
//
// The page server program under hostile and heavy traffic on loopback, one fresh server process
// per scenario, and the figures that matter for running it as a service: its memory under
// compressed, chunked and header-flooding requests; whether and how fast a legitimate GET is
// answered at its first try while hundreds of slow clients hold connections (in the TLS
// handshake or in the request head, one byte a second); the CPU time of a 1 MiB answer; upload
// throughput and latency; what one client network can take of the store and of the body budget.
// Every scenario is bounded in connections, bytes and time.
//
// --nginx runs the slow-client and CPU scenarios against Debian's nginx too, on the same
// certificate and page. --legacy starts the program with the five positional arguments only
// (for builds that take no options); --quick makes every scenario small.

#include "LoadScenarios.h"
#include "NginxProcess.h"
#include "PageServerChild.h"
#include "TlsTestClient.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
    struct Run
    {
        std::string server;
        std::string nginx;
        bool legacy = false;
        bool quick = false;
        fs::path work;
        fs::path caFolder;
        fs::path pageFolder;
    };

    constexpr const char* largeFile = "/host-ui/large.js";

    double megabytes (long bytes) { return static_cast<double> (bytes) / (1024.0 * 1024.0); }

    /** A fresh server with an empty data folder; options are dropped for a legacy build. */
    std::unique_ptr<PageServerChild> startServer (const Run& run, const std::string& name, std::vector<std::string> options = {})
    {
        const auto data = run.work / ("data-" + name);
        fs::remove_all (data);
        auto child = std::make_unique<PageServerChild> (run.server, run.caFolder, run.pageFolder, data,
                                                        run.legacy ? std::vector<std::string> {} : options);

        if (! child->isRunning())
        {
            std::cerr << "the server did not start: " << child->getOutput() << "\n";
            std::exit (1);
        }

        // One ordinary request first, so that the baseline includes a warmed-up TLS stack.
        TlsTestClient client ((run.caFolder / "ca.pem").string());

        if (client.connect ("127.0.0.1", child->getPort(), 5s))
        {
            client.send ("GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
            client.readAnswer();
        }

        return child;
    }

    LoadScenarios::Target targetOf (const Run& run, const PageServerChild& child, const std::string& source = {})
    {
        return { (run.caFolder / "ca.pem").string(), child.getPort(), child.getOrigin(), "127.0.0.1", source };
    }

    std::string statusesText (const std::vector<int>& statuses)
    {
        std::string text;

        for (int status : statuses)
            text += (text.empty() ? "" : ",") + std::to_string (status);

        return text;
    }

    void memoryScenario (const Run& run, const std::string& what, const std::function<std::vector<int> (const LoadScenarios::Target&)>& attack)
    {
        const auto child = startServer (run, "memory");
        const auto before = child->residentBytes();
        const auto statuses = attack (targetOf (run, *child));
        std::printf ("%-44s status %-12s RSS before %6.1f MB, peak %7.1f MB (%+.1f MB)\n", what.c_str(),
                     statusesText (statuses).c_str(), megabytes (before), megabytes (child->peakResidentBytes()),
                     megabytes (child->peakResidentBytes() - before));
        std::fflush (stdout);
    }

    /** Each slow client from a /24 of its own (127.A.B.1), none of them the legitimate client's. */
    std::string networkOfItsOwn (int i) { return "127." + std::to_string (1 + i / 250) + "." + std::to_string (i % 250) + ".1"; }

    /** Every slow client from 127.0.0.2: the legitimate client's own /24. */
    std::string besideTheLegitimateClient (int) { return "127.0.0.2"; }

    void slowClientScenario (const std::string& who, const LoadScenarios::Target& target, int count, LoadScenarios::SlowStage stage,
                             const std::function<std::string (int)>& sources, const std::string& sourceText, int gets)
    {
        const LoadScenarios::SlowClients slow (target, count, stage, 1s, sources);
        const auto latencies = LoadScenarios::legitimateGets (target, gets, 10s);
        std::vector<double> answered;

        for (double latency : latencies)
            if (latency >= 0)
                answered.push_back (latency);

        std::printf ("%-6s %4d slow in the %-9s from %-28s %4d held; GET answered at first try: %d of %d, p50 %7.1f ms, max %7.1f ms\n",
                     who.c_str(), count, stage == LoadScenarios::SlowStage::handshake ? "handshake" : "head", sourceText.c_str(),
                     slow.open(), static_cast<int> (answered.size()), gets,
                     answered.empty() ? -1.0 : LoadScenarios::percentile (answered, 0.5) * 1000,
                     answered.empty() ? -1.0 : LoadScenarios::percentile (answered, 1.0) * 1000);
        std::fflush (stdout);
    }

    void slowClientScenarios (const Run& run)
    {
        const int gets = run.quick ? 5 : 20;

        struct Case
        {
            int count;
            LoadScenarios::SlowStage stage;
            std::function<std::string (int)> sources;
            const char* sourceText;
        };

        const std::vector<Case> cases {
            { 300, LoadScenarios::SlowStage::handshake, networkOfItsOwn, "300 networks" },
            { 1000, LoadScenarios::SlowStage::handshake, networkOfItsOwn, "1000 networks" },
            { 300, LoadScenarios::SlowStage::head, networkOfItsOwn, "300 networks" },
            { 1000, LoadScenarios::SlowStage::head, networkOfItsOwn, "1000 networks" },
            { 1000, LoadScenarios::SlowStage::head, besideTheLegitimateClient, "127.0.0.2 (the GET's /24)" },
        };

        for (const auto& c : cases)
        {
            {
                const auto child = startServer (run, "slow");
                slowClientScenario ("ours", targetOf (run, *child), c.count, c.stage, c.sources, c.sourceText, gets);
            }

            if (! run.nginx.empty())
            {
                const NginxProcess nginx (run.nginx, run.caFolder, run.pageFolder, run.work / "nginx");
                slowClientScenario ("nginx", { (run.caFolder / "ca.pem").string(), nginx.getPort(), {} }, c.count, c.stage,
                                    c.sources, c.sourceText, gets);
            }
        }
    }

    /** CPU seconds per answer of the path, over one kept-alive connection. */
    double cpuPerAnswer (const LoadScenarios::Target& target, pid_t server, int answers)
    {
        TlsTestClient client (target.caFile);

        if (! client.connect (target.address, target.port, 10s))
            return -1;

        const std::string request = std::string ("GET ") + largeFile + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        const auto before = LoadScenarios::cpuSecondsOf (server);

        for (int i = 0; i < answers; ++i)
        {
            client.send (request);
            const auto answer = client.readAnswer();

            if (! answer || answer->status != 200 || answer->body.size() != 1u << 20)
                return -1;
        }

        return (LoadScenarios::cpuSecondsOf (server) - before) / answers;
    }

    void cpuScenario (const Run& run)
    {
        const int answers = run.quick ? 50 : 500;

        for (int round = 0; round < 3; ++round)
        {
            const auto child = startServer (run, "cpu");
            std::printf ("CPU per 1 MiB answer (%d answers, one connection), round %d: ours %.2f ms", answers, round + 1,
                         cpuPerAnswer (targetOf (run, *child), child->getProcessId(), answers) * 1000);

            if (! run.nginx.empty())
            {
                const NginxProcess nginx (run.nginx, run.caFolder, run.pageFolder, run.work / "nginx");
                std::printf (", nginx %.2f ms", cpuPerAnswer ({ (run.caFolder / "ca.pem").string(), nginx.getPort(), {} },
                                                              nginx.getProcessId(), answers)
                                                    * 1000);
            }

            std::printf ("\n");
            std::fflush (stdout);
        }
    }

    void sharesScenarios (const Run& run)
    {
        {
            // One network posts 1 MiB texts as fast as it can (the rate limit lifted), then another
            // posts one.
            const auto child = startServer (run, "fill", { "--uploads-per-minute", "1000000000", "--upload-burst", "1000000" });
            const auto seconds = run.quick ? 3s : 10s;
            const auto filler = LoadScenarios::uploads (targetOf (run, *child, "127.0.5.1"), 8, 400, 1 << 20, seconds);
            const auto used = LoadScenarios::bytesBelow (run.work / "data-fill");
            const auto other = LoadScenarios::postInParallel (targetOf (run, *child, "127.0.6.1"), {}, "instr 1\nendin\n", 1);
            std::printf ("fill attempt, 8 connections of one network posting 1 MiB for %lld s: %d stored, "
                         "%d refused, %d failed; disk used %.1f MB; then an upload from another network: %s\n",
                         static_cast<long long> (seconds.count()), filler.stored, filler.refused, filler.failed,
                         megabytes (static_cast<long> (used)), statusesText (other).c_str());
            std::fflush (stdout);
        }

        {
            // 32 uploads that announce 1 MiB and send a byte a second, then one from elsewhere.
            const auto child = startServer (run, "slow-bodies");
            const LoadScenarios::SlowClients slow (targetOf (run, *child, "127.0.7.1"), 32, LoadScenarios::SlowStage::body, 1s);
            std::this_thread::sleep_for (500ms);
            const auto other = LoadScenarios::postInParallel (targetOf (run, *child, "127.0.8.1"), {}, "instr 1\nendin\n", 3);
            std::printf ("32 slow uploads of 1 MiB from one network (%d still sending); uploads from another network: %s\n",
                         slow.open(), statusesText (other).c_str());
            std::fflush (stdout);
        }
    }

    void raiseDescriptorLimit()
    {
        rlimit limit {};

        if (::getrlimit (RLIMIT_NOFILE, &limit) == 0)
        {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit (RLIMIT_NOFILE, &limit);
        }
    }

    /** The page folder with one more file of 1 MiB, for the CPU figures. */
    fs::path pageFolderWithALargeFile (const fs::path& work)
    {
        const auto folder = work / "page";
        fs::create_directories (folder);

        for (const auto& entry : fs::directory_iterator (BRINDLEWAVER_PAGE_DIR))
            if (entry.is_regular_file())
                fs::copy_file (entry.path(), folder / entry.path().filename());

        std::string contents (1 << 20, ' ');

        for (std::size_t i = 0; i < contents.size(); i += 64)
            contents[i] = '\n';

        std::ofstream (folder / "large.js", std::ios::binary) << contents;
        return folder;
    }
}

int main (int argc, char* argv[])
{
    Run run;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--server" && i + 1 < argc)
            run.server = argv[++i];
        else if (argument == "--nginx" && i + 1 < argc)
            run.nginx = argv[++i];
        else if (argument == "--legacy")
            run.legacy = true;
        else if (argument == "--quick")
            run.quick = true;
        else
            run.server.clear(), i = argc;
    }

    if (run.server.empty())
    {
        std::cerr << "usage: page_server_load --server PATH [--nginx PATH] [--legacy] [--quick]\n";
        return 2;
    }

    // A thousand slow clients need a descriptor each, here as in the server.
    raiseDescriptorLimit();

    std::string pattern = (fs::temp_directory_path() / "brindlewaver-load-XXXXXX").string();
    run.work = ::mkdtemp (pattern.data());
    run.caFolder = run.work / "ca";
    run.pageFolder = pageFolderWithALargeFile (run.work);
    const auto makeCa = std::string (BRINDLEWAVER_MAKE_TEST_CA) + " --no-install '" + run.caFolder.string() + "' > /dev/null";

    if (std::system (makeCa.c_str()) != 0)
        return 1;

    const std::size_t bombBytes = run.quick ? 64u << 20 : 1u << 30;
    const auto gzipBomb = LoadScenarios::compressionBomb ("gzip", bombBytes);
    const auto brotliBomb = LoadScenarios::compressionBomb ("br", bombBytes);
    const auto mib = [] (std::size_t bytes) { return std::to_string (bytes >> 20) + " MiB"; };

    memoryScenario (run, "gzip body, " + std::to_string (gzipBomb.size()) + " B -> " + mib (bombBytes), [&] (const auto& target) {
        return LoadScenarios::postInParallel (target, "Content-Encoding: gzip\r\n", gzipBomb, 1);
    });

    memoryScenario (run, "brotli body, " + std::to_string (brotliBomb.size()) + " B -> " + mib (bombBytes), [&] (const auto& target) {
        return LoadScenarios::postInParallel (target, "Content-Encoding: br\r\n", brotliBomb, 1);
    });

    memoryScenario (run, "4 brotli bodies at once", [&] (const auto& target) {
        return LoadScenarios::postInParallel (target, "Content-Encoding: br\r\n", brotliBomb, 4);
    });

    const std::size_t chunkedBytes = run.quick ? 16u << 20 : 256u << 20;
    memoryScenario (run, "chunked body of " + mib (chunkedBytes), [&] (const auto& target) {
        return std::vector<int> { LoadScenarios::chunkedUpload (target, chunkedBytes) };
    });

    const std::size_t headerCount = run.quick ? 100'000 : 1'000'000;
    memoryScenario (run, std::to_string (headerCount) + " header lines", [&] (const auto& target) {
        return std::vector<int> { LoadScenarios::headerFlood (target, headerCount) };
    });

    slowClientScenarios (run);
    cpuScenario (run);

    {
        // The rate limit would measure itself here; the server's own speed is what is asked.
        const auto child = startServer (run, "uploads", { "--uploads-per-minute", "1000000000", "--upload-burst", "1000000", "--max-stored-codes", "100000" });
        const int clients = 32;
        const auto figures = LoadScenarios::uploads (targetOf (run, *child), clients, run.quick ? 8 : 64, 1024, 60s);
        std::printf ("uploads of 1 KiB, %d clients: %d stored, %d refused, %d failed in %.2f s = %.0f /s, "
                     "p50 %.2f ms, p99 %.2f ms\n",
                     clients, figures.stored, figures.refused, figures.failed,
                     figures.seconds, figures.uploadsPerSecond(), figures.percentile (0.5) * 1000, figures.percentile (0.99) * 1000);
        std::fflush (stdout);
    }

    sharesScenarios (run);

    fs::remove_all (run.work);
    return 0;
}
