#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

/**
    The page server program running as a child process on loopback, with a data folder of its
    own, so that its memory can be read from /proc while it is under load. SIGTERM on destruction.
*/
class PageServerChild
{
public:
    /** arguments: what follows "PORT CERTIFICATE KEY PAGE_FOLDER DATA_FOLDER" (options);
        launcher: a program line that runs the server in turn by exec, such as "prlimit ... --",
        so that the process is still the server's. */
    PageServerChild (const std::string& binary, const std::filesystem::path& caFolder,
                     const std::filesystem::path& pageFolder, const std::filesystem::path& dataFolder,
                     const std::vector<std::string>& arguments = {}, const std::vector<std::string>& launcher = {});
    ~PageServerChild();

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }
    std::string getOrigin() const { return "https://localhost:" + std::to_string (port); }
    const std::string& getOutput() const { return output; }
    pid_t getProcessId() const { return processId; }

    /** Resident memory now and at its peak, in bytes (VmRSS and VmHWM). */
    long residentBytes() const;
    long peakResidentBytes() const;

    /** The threads the process has now. */
    long threadCount() const;

private:
    long statusField (const char* name, long unit) const;

    pid_t processId = -1;
    int port = -1;
    std::string output;
};
