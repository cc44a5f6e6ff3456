// brindlewaver-page-server PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER [OPTION VALUE]...
//
// Serves the editor page and the code it posts over HTTPS. PORT 0 picks a free port; the line
// printed at start tells which one, so that scripts and tests can wait for it.

#include "PageServer.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
    /** One numeric setting: its option, what it means, and where it lives in the settings. */
    struct NumberOption
    {
        // The option as typed on the command line, matched exactly in applyOption.
        const char* name;
        const char* meaning;
        // The largest value accepted; parseNumber refuses anything above it, so the setters never
        // see it.
        unsigned long long maximum;
        // Reads the current value, used only to print the defaults in usage.
        std::function<unsigned long long (const PageServer::Settings&)> get;
        std::function<void (PageServer::Settings&, unsigned long long)> set;
    };

    // Turns a duration into its raw count in its own unit, so that it prints as a plain number.
    template <typename Rep, typename Period>
    unsigned long long count (std::chrono::duration<Rep, Period> duration)
    {
        return static_cast<unsigned long long> (duration.count());
    }

    const std::vector<NumberOption>& numberOptions()
    {
        using S = PageServer::Settings;
        // Built once, on first use, and shared by usage and applyOption; usage prints the options
        // in this order.
        static const std::vector<NumberOption> options {
            { "--max-code-bytes", "largest code text accepted", 1ull << 30,
              [] (const S& s) { return s.maxCodeBytes; }, [] (S& s, auto n) { s.maxCodeBytes = n; } },
            { "--max-stored-codes", "code texts kept at most; the oldest go first", 1ull << 30,
              [] (const S& s) { return s.storage.maxCodes; }, [] (S& s, auto n) { s.storage.maxCodes = n; } },
            { "--max-stored-bytes", "bytes of code kept at most", 1ull << 50,
              [] (const S& s) { return s.storage.maxBytes; }, [] (S& s, auto n) { s.storage.maxBytes = n; } },
            { "--min-code-age", "seconds before a text may go to make room for another network's", 1ull << 31,
              [] (const S& s) { return count (s.storage.minimumAge); }, [] (S& s, auto n) { s.storage.minimumAge = std::chrono::seconds (n); } },
            { "--max-stored-codes-per-network", "code texts one network may have kept; beyond, its own oldest go", 1ull << 30,
              [] (const S& s) { return s.storage.maxCodesPerNetwork; }, [] (S& s, auto n) { s.storage.maxCodesPerNetwork = n; } },
            { "--max-stored-bytes-per-network", "bytes of code one network may have kept; beyond, its own oldest go", 1ull << 50,
              [] (const S& s) { return s.storage.maxBytesPerNetwork; }, [] (S& s, auto n) { s.storage.maxBytesPerNetwork = n; } },
            { "--uploads-per-minute", "uploads per network after the burst", 1ull << 30,
              [] (const S& s) { return static_cast<unsigned long long> (s.uploadsPerMinute); }, [] (S& s, auto n) { s.uploadsPerMinute = static_cast<double> (n); } },
            { "--upload-burst", "uploads a network may make at once", 1ull << 30,
              [] (const S& s) { return s.uploadBurst; }, [] (S& s, auto n) { s.uploadBurst = n; } },
            { "--max-upload-bytes-at-once", "bytes of uploads being received at once", 1ull << 40,
              [] (const S& s) { return s.connections.maxBodyBytesInFlight; }, [] (S& s, auto n) { s.connections.maxBodyBytesInFlight = n; } },
            { "--max-upload-bytes-at-once-per-network", "of those, bytes from one network", 1ull << 40,
              [] (const S& s) { return s.connections.maxBodyBytesInFlightPerNetwork; }, [] (S& s, auto n) { s.connections.maxBodyBytesInFlightPerNetwork = n; } },
            { "--max-connections", "connections open at once (fewer where descriptors are short)", 1ull << 20,
              [] (const S& s) { return s.connections.maxConnections; }, [] (S& s, auto n) { s.connections.maxConnections = n; } },
            { "--max-connections-per-network", "connections open at once from one network", 1ull << 20,
              [] (const S& s) { return s.connections.maxConnectionsPerNetwork; }, [] (S& s, auto n) { s.connections.maxConnectionsPerNetwork = n; } },
        };
        return options;
    }

    int usage()
    {
        // A default-constructed Settings supplies the default printed for each number option.
        const PageServer::Settings defaults;
        std::cerr << "usage: brindlewaver-page-server PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER [OPTION VALUE]...\n"
                     "  PORT 0 picks a free port. Options:\n"
                     "  --bind ADDRESS            listen on this numeric address only (default: 127.0.0.1 and ::1)\n"
                     "  --origin https://HOST[:PORT]\n"
                     "                            the address at which the page and the plug-in reach this server\n"
                     "                            (default: https://localhost:PORT); the certificate must name HOST\n";

        for (const auto& option : numberOptions())
            std::cerr << "  " << option.name << " N\n      " << option.meaning << " (default " << option.get (defaults) << ")\n";

        std::cerr << "  A network is an IPv4 /24 or an IPv6 /64: whoever has one of its addresses can mostly use any.\n";
        // Exit status 2 marks a command-line mistake, apart from the 1 that main returns when the
        // server cannot start.
        return 2;
    }

    bool parseNumber (const std::string& text, unsigned long long maximum, unsigned long long& value)
    {
        // Only plain digits are accepted, at most 19 of them, so stoull can neither throw nor
        // overflow because 19 nines stay below the unsigned long long maximum; a sign, a space or
        // an empty text is refused.
        if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos || text.size() > 19)
            return false;

        value = std::stoull (text);
        // For example, a PORT of 65536 parses but exceeds 65535, so main prints the usage.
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
            // The origin is stored even when it is invalid, but the false result ends main before
            // the origin is used.
            settings.publicOrigin = value;
            return PageServer::isValidOrigin (value);
        }

        for (const auto& option : numberOptions())
        {
            unsigned long long number = 0;

            if (name == option.name)
            {
                // The value must stay within the option's maximum: --max-connections 2000000 fails
                // because it is above 1 << 20.
                if (! parseNumber (value, option.maximum, number))
                    return false;

                option.set (settings, number);
                return true;
            }
        }

        // A name matching no option ends here, and main reports it as a bad option.
        return false;
    }

    /** Every connection takes a descriptor: the soft limit (often 1024) goes up to the hard one. */
    void raiseDescriptorLimit()
    {
        rlimit limit {};

        // Only a soft limit below the hard one is raised; a failing setrlimit leaves the old limit
        // in place.
        if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
        {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit (RLIMIT_NOFILE, &limit);
        }
    }
}

int main (int argc, char* argv[])
{
    // The program name and five positional arguments come first, then option pairs: argc 8 passes,
    // while argc 7 leaves an option without a value.
    if (argc < 6 || (argc - 6) % 2 != 0)
        return usage();

    unsigned long long port = 0;

    // PORT goes through the same digit check, bounded by 65535, so the later cast to int is exact.
    if (! parseNumber (argv[1], 65535, port))
        return usage();

    PageServer::Settings settings;
    settings.pageFolder = argv[4];
    settings.dataFolder = argv[5];
    std::string bindAddress;

    // Options are applied in order, so a repeated option keeps its last value.
    for (int i = 6; i < argc; i += 2)
        if (! applyOption (argv[i], argv[i + 1], settings, bindAddress))
        {
            std::cerr << "bad option " << argv[i] << " " << argv[i + 1] << "\n";
            return usage();
        }

    // Raised before the server is constructed, so everything it opens counts against the raised
    // limit.
    raiseDescriptorLimit();

    // SIGINT and SIGTERM are taken by a thread of their own, which stops the server cleanly;
    // they are blocked before any other thread exists so that none of those gets them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // The constructor takes the certificate and key paths; isValid tells whether they could be
    // loaded.
    PageServer server (settings, argv[2], argv[3]);

    if (! server.isValid())
    {
        std::cerr << "cannot load the certificate " << argv[2] << " or the key " << argv[3] << "\n";
        return 1;
    }

    // With no --bind the server listens on localhost. Either way it returns the port actually
    // bound, or a negative number on failure, so a PORT of 0 prints the chosen port.
    const int boundPort = bindAddress.empty() ? server.bindLocalhost (static_cast<int> (port))
                                              : server.bind (bindAddress, static_cast<int> (port));
    const auto listenedOn = bindAddress.empty() ? std::string ("localhost") : bindAddress;

    if (boundPort < 0)
    {
        std::cerr << "cannot listen on " << listenedOn << " port " << port << "\n";
        return 1;
    }

    std::thread signalWaiter;

    try
    {
        // The mask is captured by copy, so the thread waits on the same two signals that were
        // blocked above.
        signalWaiter = std::thread ([&server, stopSignals] {
            int signal = 0;
            // sigwait takes a blocked SIGINT or SIGTERM off the pending set without running any
            // handler.
            sigwait (&stopSignals, &signal);
            server.stop();
        });
    }
    catch (const std::system_error& error)
    {
        std::cerr << "cannot start a thread: " << error.what() << "\n";
        return 1;
    }

    // This is only a warning: the server still runs with the smaller capacity.
    if (server.connectionCapacity() < settings.connections.maxConnections)
        std::cerr << "serving at most " << server.connectionCapacity() << " connections at once: the process may not open more descriptors\n";

    // std::endl flushes the output, so a script reading this line sees it at once.
    std::cout << "listening on " << listenedOn << ":" << boundPort
              << ", page at " << server.origin() << "/host-ui/" << std::endl;

    // run blocks until the server ends, and its result alone decides the exit status.
    const bool served = server.run();

    // The waiter uses the server: it must be gone before the server is. When the server ended
    // for another reason, the signal it waits for ends it.
    pthread_kill (signalWaiter.native_handle(), SIGTERM);
    // join returns once the waiter has called stop, after which nothing uses the server.
    signalWaiter.join();

    return served ? EXIT_SUCCESS : EXIT_FAILURE;
}
