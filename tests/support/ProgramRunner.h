#pragma once

#include <string>
#include <vector>

/** Starting helper programs (Xvfb's clients, the test CA script) the way the tests need them. */
namespace ProgramRunner
{
    /** Runs a program (with posix_spawnp, no shell: a bare name is looked up in PATH) and
        returns its exit status, or -1 when it did not start or did not exit normally. */
    int runAndWait (const std::vector<std::string>& arguments);
}
