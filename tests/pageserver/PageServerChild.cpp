/*
 * Starts the page server binary as a child process, optionally behind a launcher, reads its port
 * from the first line it prints, and then reports memory and thread figures from its /proc status
 * file. The destructor stops the child with SIGTERM and reaps it.
 */
#include "PageServerChild.h"

#include "support/ProgramRunner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

PageServerChild::PageServerChild (const std::string& binary, const std::filesystem::path& caFolder,
                                  const std::filesystem::path& pageFolder, const std::filesystem::path& dataFolder,
                                  const std::vector<std::string>& options, const std::vector<std::string>& launcher)
{
    std::vector<std::string> arguments (launcher);
    // Port "0" lets the server pick a free port, so the real port has to be read back from what
    // the server prints.
    arguments.insert (arguments.end(), { binary, "0", (caFolder / "localhost.pem").string(),
                                         (caFolder / "localhost.key").string(), pageFolder.string(), dataFolder.string() });
    arguments.insert (arguments.end(), options.begin(), options.end());

    // The first line tells the port: "listening on ..., page at https://localhost:PORT/host-ui/".
    const auto started = ProgramRunner::startReadingFirstLine (arguments, 10'000);

    // If the launch failed, processId and port stay -1, so isRunning reports false and the
    // destructor sends no signal.
    if (started.processId < 0)
        return;

    processId = started.processId;
    output = started.printed;
    ::close (started.output);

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

// Scans /proc/PID/status for the first line that begins with name and scales the number after it;
// "VmRSS:   1234 kB" with unit 1024 gives 1263616. Returns -1 when no line matches or the file
// cannot be read.
long PageServerChild::statusField (const char* name, long unit) const
{
    std::ifstream status ("/proc/" + std::to_string (processId) + "/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (name, 0) == 0)
            return std::stol (line.substr (std::string (name).size())) * unit;

    return -1;
}

long PageServerChild::residentBytes() const { return statusField ("VmRSS:", 1024); }

long PageServerChild::peakResidentBytes() const { return statusField ("VmHWM:", 1024); }

long PageServerChild::threadCount() const { return statusField ("Threads:", 1); }
