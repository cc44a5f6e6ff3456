#include "WebViewHelperProcess.h"

#include "HelperReaper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace
{
    // What may wait for a helper that reads nothing: many minutes of meters, and a few knob
    // lists with code in them.
    constexpr size_t maxBytesWaiting = 64 * 1024 * 1024;

    /** posix_spawn's attributes and file actions, released however the spawn ends. */
    struct SpawnSetup
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;

        explicit SpawnSetup (int childEnd)
        {
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, childEnd, STDIN_FILENO);
            posix_spawn_file_actions_adddup2 (&actions, childEnd, STDOUT_FILENO);

            // The host may hold any number of descriptors without close-on-exec; none of them
            // is the helper's business, and an inherited one could keep a host resource alive.
            posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

            // Hosts block or ignore signals as they please; the helper starts from defaults.
            posix_spawnattr_init (&attributes);
            sigset_t noSignals, resetSignals;
            sigemptyset (&noSignals);
            sigemptyset (&resetSignals);

            for (auto sig : { SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2 })
                sigaddset (&resetSignals, sig);

            posix_spawnattr_setsigmask (&attributes, &noSignals);
            posix_spawnattr_setsigdefault (&attributes, &resetSignals);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }

        ~SpawnSetup()
        {
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
        }
    };
}

WebViewHelperProcess::WebViewHelperProcess (const juce::File& executable)
{
    int ends[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;

    const auto path = executable.getFullPathName().toStdString();
    char* const argv[] = { const_cast<char*> (path.c_str()), nullptr };

    pid_t pid = -1;

    {
        SpawnSetup setup (ends[1]);

        if (posix_spawn (&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ) != 0)
            pid = -1;
    }

    close (ends[1]);

    if (pid <= 0)
    {
        close (ends[0]);
        return;
    }

    processId = pid;
    processFd = HelperReaper::openProcessFd (pid);
    channel = ends[0];
    fcntl (channel, F_SETFL, fcntl (channel, F_GETFL) | O_NONBLOCK);
}

WebViewHelperProcess::~WebViewHelperProcess()
{
    closeInput();
    HelperReaper::endAndReapInProcess (processId, processFd);

    if (channel >= 0)
        close (channel);
}

bool WebViewHelperProcess::send (const std::string& line)
{
    if (channel < 0)
        return false;

    if (getNumBytesWaiting() + line.size() > maxBytesWaiting)
        return false;

    waiting += line;
    return flush();
}

bool WebViewHelperProcess::flush()
{
    if (channel < 0)
        return false;

    while (waitingStart < waiting.size())
    {
        const auto n = ::send (channel, waiting.data() + waitingStart, waiting.size() - waitingStart, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
            waitingStart += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            return false;
    }

    // What has been written goes, once it is the larger part.
    if (waitingStart * 2 >= waiting.size())
    {
        waiting.erase (0, waitingStart);
        waitingStart = 0;
    }

    return true;
}

bool WebViewHelperProcess::receive (std::string& buffer)
{
    if (channel < 0)
        return false;

    char chunk[4096];

    for (;;)
    {
        const auto n = recv (channel, chunk, sizeof (chunk), 0);

        if (n > 0)
        {
            buffer.append (chunk, (size_t) n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void WebViewHelperProcess::closeInput()
{
    if (channel >= 0)
        shutdown (channel, SHUT_WR);
}
