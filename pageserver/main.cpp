// brindlewaver-page-server PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER [BIND_ADDRESS]
//
// Serves the editor page and the code it posts over HTTPS. PORT 0 picks a free port; the line
// printed at start tells which one, so that scripts and tests can wait for it.

#include "PageServer.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{
    int usage()
    {
        std::cerr << "usage: brindlewaver-page-server PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER [BIND_ADDRESS]\n"
                     "  PORT 0 picks a free port; BIND_ADDRESS defaults to 127.0.0.1\n";
        return 2;
    }

    bool parsePort (const std::string& text, int& port)
    {
        try
        {
            std::size_t used = 0;
            port = std::stoi (text, &used);
            return used == text.size() && port >= 0 && port <= 65535;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
}

int main (int argc, char* argv[])
{
    if (argc < 6 || argc > 7)
        return usage();

    int port = 0;

    if (! parsePort (argv[1], port))
        return usage();

    PageServer::Settings settings;
    settings.pageFolder = argv[4];
    settings.dataFolder = argv[5];
    const std::string bindAddress = argc == 7 ? argv[6] : "127.0.0.1";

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

    const int boundPort = server.bind (bindAddress, port);

    if (boundPort < 0)
    {
        std::cerr << "cannot listen on " << bindAddress << ":" << port << "\n";
        return 1;
    }

    std::thread signalWaiter ([&server, stopSignals]
    {
        int signal = 0;
        sigwait (&stopSignals, &signal);
        server.stop();
    });
    signalWaiter.detach();

    std::cout << "listening on " << bindAddress << ":" << boundPort
              << ", page at " << server.origin() << "/host-ui/" << std::endl;

    return server.run() ? EXIT_SUCCESS : EXIT_FAILURE;
}
