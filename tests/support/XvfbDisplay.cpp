#include "XvfbDisplay.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

XvfbDisplay::XvfbDisplay()
{
    int readyPipe[2];

    if (pipe2 (readyPipe, O_CLOEXEC) != 0)
        return;

    // Xvfb writes the display number to this descriptor once it is ready.
    constexpr int readyFdInChild = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, readyPipe[1], readyFdInChild);

    // The server must not hold the test's output open: CTest waits for that output to end.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // -terminate: once the last client has gone, so a crashed test leaves no server behind.
    const char* argv[] = { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                           "-nolisten", "tcp", "-br", "-terminate", nullptr };

    pid_t pid = -1;

    if (posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char* const*> (argv), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    close (readyPipe[1]);

    if (pid <= 0)
    {
        close (readyPipe[0]);
        return;
    }

    processId = pid;

    juce::String reported;
    pollfd pfd { readyPipe[0], POLLIN, 0 };

    while (! reported.containsChar ('\n') && poll (&pfd, 1, 20000) > 0)
    {
        char chunk[32];
        const auto n = read (readyPipe[0], chunk, sizeof (chunk));

        if (n <= 0)
            break;

        reported += juce::String (chunk, (size_t) n);
    }

    close (readyPipe[0]);

    if (reported.trim().containsOnly ("0123456789") && reported.trim().isNotEmpty())
    {
        displayName = ":" + reported.trim();
        setenv ("DISPLAY", displayName.toRawUTF8(), 1);
    }
}

XvfbDisplay::~XvfbDisplay()
{
    if (processId > 0)
    {
        kill (processId, SIGTERM);
        waitpid (processId, nullptr, 0);
    }
}
