// page_server_load --server PATH [--legacy] [--quick]
//
// The page server program under hostile and heavy traffic on 127.0.0.1, one fresh server process
// per scenario, and the figures that matter for running it as a service: its memory under
// compressed, chunked and header-flooding requests, the latency of legitimate requests while 50
// connections trickle their heads in, upload throughput and latency, and the disk used after an
// attempt to fill it. Every scenario is bounded in connections, bytes and time.
//
// --legacy starts the program with the five positional arguments only (for builds that take
// no options); --quick makes every scenario small.

#include "LoadScenarios.h"
#include "PageServerChild.h"
#include "TlsTestClient.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
    struct Run
    {
        std::string server;
        bool legacy = false;
        bool quick = false;
        fs::path work;
        fs::path caFolder;
        fs::path pageFolder = BRINDLEWAVER_PAGE_DIR;
    };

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

    LoadScenarios::Target targetOf (const Run& run, const PageServerChild& child)
    {
        return { (run.caFolder / "ca.pem").string(), child.getPort(), child.getOrigin() };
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
}

int main (int argc, char* argv[])
{
    Run run;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--server" && i + 1 < argc)
            run.server = argv[++i];
        else if (argument == "--legacy")
            run.legacy = true;
        else if (argument == "--quick")
            run.quick = true;
        else
            run.server.clear(), i = argc;
    }

    if (run.server.empty())
    {
        std::cerr << "usage: page_server_load --server PATH [--legacy] [--quick]\n";
        return 2;
    }

    std::string pattern = (fs::temp_directory_path() / "brindlewaver-load-XXXXXX").string();
    run.work = ::mkdtemp (pattern.data());
    run.caFolder = run.work / "ca";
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

    {
        const int slow = 50;
        const auto child = startServer (run, "slow");
        const auto latencies = LoadScenarios::legitimateLatenciesUnderSlowConnections (
            targetOf (run, *child), slow, 3s, run.quick ? 2 : 6, 10s);
        std::printf ("GET under %d slow connections (1 byte / 3 s): ", slow);

        for (double latency : latencies)
            std::printf (latency < 0 ? " none in 10 s" : " %.4f s", latency);

        std::printf ("\n");
        std::fflush (stdout);
    }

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

    {
        const auto child = startServer (run, "fill");
        const auto seconds = run.quick ? 2s : 10s;
        const auto figures = LoadScenarios::uploads (targetOf (run, *child), 8, 400, 1 << 20, seconds);
        const auto used = LoadScenarios::bytesBelow (run.work / "data-fill");
        std::printf ("fill attempt, 8 clients posting 1 MiB for %lld s: %d stored, %d refused, %d failed; disk used %.1f MB\n",
                     static_cast<long long> (seconds.count()), figures.stored, figures.refused, figures.failed,
                     megabytes (static_cast<long> (used)));
    }

    fs::remove_all (run.work);
    return 0;
}
