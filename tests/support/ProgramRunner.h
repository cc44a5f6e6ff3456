#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/** Starting helper programs (Xvfb's clients, the test CA script) the way the tests need them. */
namespace ProgramRunner
{
    /** Runs a program (with posix_spawnp, no shell: a bare name is looked up in PATH) and
        returns its exit status, or -1 when it did not start or did not exit normally. */
    int runAndWait (const std::vector<std::string>& arguments);

    /** A program that startReadingFirstLine started: the caller stops it and closes the read
        end of its output. */
    struct StartedProgram
    {
        pid_t processId = -1;
        int output = -1;

        /** What it printed up to the end of its first line (or all of it, when less). */
        std::string printed;
    };

    /** Starts a program (no shell) with its standard output on a pipe, and reads what it prints
        until a whole line has come, the output ends, or nothing has come for the timeout. A
        server says so once it listens. processId is -1 when it did not start. */
    StartedProgram startReadingFirstLine (const std::vector<std::string>& arguments, int timeoutMs);
}
