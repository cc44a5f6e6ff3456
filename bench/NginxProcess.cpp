/*
 * Runs an nginx child process as a comparison server for the load benchmarks. The constructor
 * picks a free loopback port, writes a configuration for it into the work folder, and spawns the
 * binary. It then polls that port with plain TCP connects until one succeeds. `port` is set only
 * then, so `isRunning` means the server was seen taking connections, not merely spawned. The
 * destructor sends SIGTERM and reaps the child, whether or not it ever became ready.
 */
#include "NginxProcess.h"

#include "TlsTestClient.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
    // Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The
    // socket is closed before nginx binds the port, so the port is only known to be free at the
    // moment it was probed.
    int freeLoopbackPort()
    {
        const int probe = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        ::bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::getsockname (probe, reinterpret_cast<sockaddr*> (&address), &length);
        ::close (probe);
        return ntohs (address.sin_port);
    }
}

NginxProcess::NginxProcess (const std::string& binary, const std::filesystem::path& caFolder,
                            const std::filesystem::path& pageFolder, const std::filesystem::path& workFolder)
{
    std::filesystem::create_directories (workFolder);
    const int chosenPort = freeLoopbackPort();
    const auto configuration = workFolder / "nginx.conf";

    // With `daemon off` and `master_process off`, the spawned process is the one that serves. The
    // pid kept here is therefore the one that SIGTERM stops and whose CPU time is read.
    std::ofstream (configuration) << "daemon off;\nmaster_process off;\nworker_processes 1;\nworker_rlimit_nofile 16384;\n"
                                  << "error_log " << (workFolder / "error.log").string() << " error;\n"
                                  << "pid " << (workFolder / "nginx.pid").string() << ";\n"
                                  << "events { worker_connections 8192; }\n"
                                  << "http {\n  access_log off;\n"
                                  << "  client_body_temp_path " << (workFolder / "body").string() << ";\n"
                                  << "  server {\n    listen 127.0.0.1:" << chosenPort << " ssl;\n"
                                  << "    ssl_certificate " << (caFolder / "localhost.pem").string() << ";\n"
                                  << "    ssl_certificate_key " << (caFolder / "localhost.key").string() << ";\n"
                                  << "    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_ciphers ECDHE+AESGCM:ECDHE+CHACHA20;\n"
                                  << "    location /host-ui/ { alias " << pageFolder.string() << "/; }\n  }\n}\n";

    // `-e` sends nginx's startup errors to the work folder's log, and `-p` makes the work folder
    // its prefix.
    const std::vector<std::string> arguments { binary, "-e", (workFolder / "error.log").string(), "-p", workFolder.string(),
                                               "-c", configuration.string() };
    std::vector<char*> argv;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    // If spawning fails, `processId` and `port` both stay -1, so the destructor signals nothing
    // and `isRunning` is false.
    if (::posix_spawn (&processId, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    {
        processId = -1;
        return;
    }

    // Ready once it takes connections.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // There are 100 attempts, each with a connect of up to 200 ms and a 50 ms pause, so
        // readiness is awaited for at most about 25 s. If the port never answers, `port` stays -1
        // but the child still runs until destruction.
        const int socket = TlsTestClient::connectTcp ("127.0.0.1", chosenPort, std::chrono::milliseconds (200));

        if (socket >= 0)
        {
            ::close (socket);
            port = chosenPort;
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

NginxProcess::~NginxProcess()
{
    // A value above 0 excludes the -1 left by a failed spawn, so kill never gets -1, which would
    // signal every process the caller may signal.
    if (processId > 0)
    {
        ::kill (processId, SIGTERM);
        ::waitpid (processId, nullptr, 0);
    }
}
