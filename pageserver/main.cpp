// brindlewaver-page-server PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER [OPTION VALUE]...
//
// Serves the editor page and the code it posts over HTTPS. PORT 0 picks a free port; the line
// printed at start tells which one, so that scripts and tests can wait for it.

#include "PageServer.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{
    int usage()
    {
        std::cerr << "usage: brindlewaver-page-server PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER [OPTION VALUE]...\n"
                     "  PORT 0 picks a free port. Options:\n"
                     "  --bind ADDRESS            listen on this numeric address only (default: 127.0.0.1 and ::1)\n"
                     "  --origin https://HOST[:PORT]\n"
                     "                            the address at which the page and the plug-in reach this server\n"
                     "                            (default: https://localhost:PORT); the certificate must name HOST\n"
                     "  --max-code-bytes N        largest code text accepted (default 1048576)\n"
                     "  --max-stored-codes N      code texts kept at most; the oldest go first (default 1000)\n"
                     "  --max-stored-bytes N      bytes of code kept at most (default 134217728)\n"
                     "  --min-code-age SECONDS    no code text is removed sooner (default 3600)\n"
                     "  --uploads-per-minute N    uploads per client address after the burst (default 60)\n"
                     "  --upload-burst N          uploads a client may make at once (default 20)\n"
                     "  --max-connections N       connections served at once (default 256)\n";
        return 2;
    }

    bool parseNumber (const std::string& text, unsigned long long maximum, unsigned long long& value)
    {
        if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos || text.size() > 19)
            return false;

        value = std::stoull (text);
        return value <= maximum;
    }

    /** Applies "--name value" to the settings; false for an unknown name or a bad value. */
    bool applyOption (const std::string& name, const std::string& value, PageServer::Settings& settings,
                      std::string& bindAddress)
    {
        if (name == "--bind")
            return ! (bindAddress = value).empty();

        if (name == "--origin")
        {
            settings.publicOrigin = value;
            return PageServer::isValidOrigin (value);
        }

        using Setter = std::function<void (unsigned long long)>;
        const std::map<std::string, std::pair<unsigned long long, Setter>> numbers {
            { "--max-code-bytes", { 1ull << 30, [&] (auto n) { settings.maxCodeBytes = n; } } },
            { "--max-stored-codes", { 1ull << 30, [&] (auto n) { settings.storage.maxCodes = n; } } },
            { "--max-stored-bytes", { 1ull << 50, [&] (auto n) { settings.storage.maxBytes = n; } } },
            { "--min-code-age", { 1ull << 31, [&] (auto n) { settings.storage.minimumAge = std::chrono::seconds (n); } } },
            { "--uploads-per-minute", { 1ull << 30, [&] (auto n) { settings.uploadsPerMinute = static_cast<double> (n); } } },
            { "--upload-burst", { 1ull << 30, [&] (auto n) { settings.uploadBurst = n; } } },
            { "--max-connections", { 1ull << 16, [&] (auto n) { settings.connections.maxConnections = n; } } },
        };

        const auto found = numbers.find (name);
        unsigned long long number = 0;

        if (found == numbers.end() || ! parseNumber (value, found->second.first, number))
            return false;

        found->second.second (number);
        return true;
    }
}

int main (int argc, char* argv[])
{
    if (argc < 6 || (argc - 6) % 2 != 0)
        return usage();

    unsigned long long port = 0;

    if (! parseNumber (argv[1], 65535, port))
        return usage();

    PageServer::Settings settings;
    settings.pageFolder = argv[4];
    settings.dataFolder = argv[5];
    std::string bindAddress;

    for (int i = 6; i < argc; i += 2)
        if (! applyOption (argv[i], argv[i + 1], settings, bindAddress))
        {
            std::cerr << "bad option " << argv[i] << " " << argv[i + 1] << "\n";
            return usage();
        }

    // SIGINT and SIGTERM are taken by a thread of their own, which stops the server cleanly;
    // they are blocked before any other thread exists so that none of those gets them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    PageServer server (settings, argv[2], argv[3]);

    if (! server.isValid())
    {
        std::cerr << "cannot load the certificate " << argv[2] << " or the key " << argv[3] << "\n";
        return 1;
    }

    const int boundPort = bindAddress.empty() ? server.bindLocalhost (static_cast<int> (port))
                                              : server.bind (bindAddress, static_cast<int> (port));
    const auto listenedOn = bindAddress.empty() ? std::string ("localhost") : bindAddress;

    if (boundPort < 0)
    {
        std::cerr << "cannot listen on " << listenedOn << " port " << port << "\n";
        return 1;
    }

    std::thread signalWaiter ([&server, stopSignals] {
        int signal = 0;
        sigwait (&stopSignals, &signal);
        server.stop();
    });

    std::cout << "listening on " << listenedOn << ":" << boundPort
              << ", page at " << server.origin() << "/host-ui/" << std::endl;

    const bool served = server.run();

    // The waiter uses the server: it must be gone before the server is. When the server ended
    // for another reason, the signal it waits for ends it.
    pthread_kill (signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();

    return served ? EXIT_SUCCESS : EXIT_FAILURE;
}
