// brindlewaver-csound-check: compiles and starts one CSD text exactly as the plug-in's engine
// does, so that the plug-in builds an engine in its host only from text that did not crash,
// hang or write without bound here.
//
// Arguments: sample rate, block size, time limit in seconds, file-size limit in bytes.
// The text comes on standard input. Csound's messages go to standard output, followed by the
// verdict mark and '1' when the code compiled and started, '0' when it did not; the exit status
// is 0 or 1 to match. Any other end (a signal, another status, no verdict) is a crash.

#include "CompileCheck.h"
#include "CsoundEngine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    // Enough host blocks for the score's first events to run their init and first periods.
    constexpr int blocksToPerform = 8;

    int resultOutput = -1;
    const std::string* messages = nullptr;
    char alternateStack[64 * 1024];

    void writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = write (fd, data, size);

            if (written <= 0)
                return;

            data += written;
            size -= static_cast<size_t> (written);
        }
    }

    /** Hands over what Csound said before it crashed: most often that points at the mistake. */
    extern "C" void reportAndDie (int sig)
    {
        if (messages != nullptr && resultOutput >= 0)
            writeAll (resultOutput, messages->data(), messages->size());

        signal (sig, SIG_DFL);
        raise (sig);
    }

    void handleFatalSignals()
    {
        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof (alternateStack);
        sigaltstack (&stack, nullptr);

        struct sigaction action
        {};
        action.sa_handler = reportAndDie;
        action.sa_flags = static_cast<int> (SA_ONSTACK | SA_RESETHAND);
        sigemptyset (&action.sa_mask);

        for (auto sig : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXFSZ, SIGXCPU })
            sigaction (sig, &action, nullptr);
    }

    void setLimit (int resource, rlim_t soft, rlim_t hard)
    {
        const rlimit limit { soft, hard };
        setrlimit (resource, &limit);
    }

    std::string readAll (int fd)
    {
        std::string text;
        char chunk[65536];

        for (ssize_t got; (got = read (fd, chunk, sizeof (chunk))) != 0;)
        {
            if (got > 0)
                text.append (chunk, static_cast<size_t> (got));
            else if (errno != EINTR)
                break;
        }

        return text;
    }
}

int main (int argc, char** argv)
{
    if (argc != 5)
        return 2;

    const auto sampleRate = std::strtod (argv[1], nullptr);
    const auto blockSize = std::atoi (argv[2]);
    const auto seconds = static_cast<rlim_t> (std::max (1, std::atoi (argv[3])));
    const auto fileBytes = static_cast<rlim_t> (std::atoll (argv[4]));

    setLimit (RLIMIT_FSIZE, fileBytes, fileBytes);
    setLimit (RLIMIT_CPU, seconds, seconds + 1);
    setLimit (RLIMIT_CORE, 0, 0);

    // Anything that Csound prints on its own goes where standard error goes, never among the
    // messages.
    resultOutput = dup (STDOUT_FILENO);
    dup2 (STDERR_FILENO, STDOUT_FILENO);

    const auto text = readAll (STDIN_FILENO);
    handleFatalSignals();

    CsoundEngine engine (sampleRate);
    messages = &engine.getMessageLog();
    const auto started = engine.compileAndStart (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));

    if (started)
    {
        juce::AudioBuffer<float> block (2, std::max (1, blockSize));

        for (int i = 0; i < blocksToPerform && engine.isRunning(); ++i)
        {
            block.clear();
            engine.process (block);
        }
    }

    writeAll (resultOutput, messages->data(), messages->size());

    const char verdict[] { CompileCheck::verdictMark, started ? '1' : '0' };
    writeAll (resultOutput, verdict, sizeof (verdict));

    // Ending here spares the check Csound's slow tear-down; the host's engine does its own.
    std::_Exit (started ? 0 : 1);
}
