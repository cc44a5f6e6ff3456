/*
 * Spawns programs without a shell, either waiting for their exit status or leaving them running
 * with standard output on a pipe read up to the first line.
 */
#include "ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    // The pointers point into the caller's strings, so the vector is valid only while arguments
    // lives; the trailing null ends the list as exec expects.
    std::vector<char*> makeArgumentVector (const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;

        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);
        return argv;
    }
}

namespace ProgramRunner
{

    int runAndWait (const std::vector<std::string>& arguments)
    {
        auto argv = makeArgumentVector (arguments);
        pid_t pid = -1;

        if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;

        int status = 0;

        // A child ended by a signal also gives -1.
        if (waitpid (pid, &status, 0) != pid || ! WIFEXITED (status))
            return -1;

        return WEXITSTATUS (status);
    }

    StartedProgram startReadingFirstLine (const std::vector<std::string>& arguments, int timeoutMs)
    {
        StartedProgram started;
        int pipeEnds[2];

        // O_CLOEXEC keeps both ends out of other children; the dup2 copy onto the child's standard
        // output does not carry the flag.
        if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return started;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);

        auto argv = makeArgumentVector (arguments);
        pid_t pid = -1;
        const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        // Closing the parent's write end lets read return 0 once the child closes its output.
        close (pipeEnds[1]);

        if (! spawned)
        {
            close (pipeEnds[0]);
            return started;
        }

        started.processId = pid;
        started.output = pipeEnds[0];
        pollfd descriptor { started.output, POLLIN, 0 };

        // The timeout applies to each wait, not the whole read; bytes after the newline that came
        // in the same chunk stay in printed.
        while (started.printed.find ('\n') == std::string::npos && poll (&descriptor, 1, timeoutMs) > 0)
        {
            char chunk[256];
            const auto n = read (started.output, chunk, sizeof (chunk));

            if (n <= 0)
                break;

            started.printed.append (chunk, (size_t) n);
        }

        return started;
    }

} // namespace ProgramRunner
