#include "PageServerChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

extern char** environ;

PageServerChild::PageServerChild (const std::string& binary, const std::filesystem::path& caFolder,
                                  const std::filesystem::path& pageFolder, const std::filesystem::path& dataFolder,
                                  const std::vector<std::string>& options)
{
    std::vector<std::string> arguments { binary, "0", (caFolder / "localhost.pem").string(),
                                         (caFolder / "localhost.key").string(), pageFolder.string(), dataFolder.string() };
    arguments.insert (arguments.end(), options.begin(), options.end());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    int pipeEnds[2];

    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    const bool spawned = ::posix_spawn (&processId, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (! spawned)
    {
        processId = -1;
        ::close (pipeEnds[0]);
        return;
    }

    // The first line tells the port: "listening on ..., page at https://localhost:PORT/host-ui/".
    pollfd descriptor { pipeEnds[0], POLLIN, 0 };

    while (output.find ('\n') == std::string::npos && ::poll (&descriptor, 1, 10'000) > 0)
    {
        char chunk[256];
        const auto n = ::read (pipeEnds[0], chunk, sizeof (chunk));

        if (n <= 0)
            break;

        output.append (chunk, static_cast<std::size_t> (n));
    }

    ::close (pipeEnds[0]);
    std::smatch match;

    if (std::regex_search (output, match, std::regex ("page at https://localhost:(\\d+)/host-ui/")))
        port = std::stoi (match[1]);
}

PageServerChild::~PageServerChild()
{
    if (processId > 0)
    {
        ::kill (processId, SIGTERM);
        ::waitpid (processId, nullptr, 0);
    }
}

long PageServerChild::statusField (const char* name) const
{
    std::ifstream status ("/proc/" + std::to_string (processId) + "/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (name, 0) == 0)
            return std::stol (line.substr (std::string (name).size())) * 1024; // kB

    return -1;
}

long PageServerChild::residentBytes() const { return statusField ("VmRSS:"); }

long PageServerChild::peakResidentBytes() const { return statusField ("VmHWM:"); }
