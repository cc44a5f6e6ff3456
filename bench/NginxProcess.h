#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

/**
    Debian's nginx as a yardstick for the page server: one process (no master, no daemon) on a
    free loopback port, serving the same page folder under /host-ui/ with the same certificate
    and ciphers, its files and logs in a folder of its own. SIGTERM on destruction.
*/
class NginxProcess
{
public:
    NginxProcess (const std::string& binary, const std::filesystem::path& caFolder, const std::filesystem::path& pageFolder,
                  const std::filesystem::path& workFolder);
    ~NginxProcess();

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }
    pid_t getProcessId() const { return processId; }

private:
    pid_t processId = -1;
    int port = -1;

    NginxProcess (const NginxProcess&) = delete;
    NginxProcess& operator= (const NginxProcess&) = delete;
};
