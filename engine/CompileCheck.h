#pragma once

#include <juce_core/juce_core.h>

#include <string>

/**
    Compiles and starts a CSD text in a short-lived process of its own before the host's process
    runs it.

    Csound crashes its process on some plain mistakes in the code, never returns from others and
    lets a <CsFile> section write without end. The checker program (brindlewaver-csound-check,
    installed beside the binary that holds this code) builds a CsoundEngine exactly as the host
    would, in a working folder of its own and under a time limit and a file-size limit; only
    text it could compile and start is worth building in the host.
*/
class CompileCheck
{
public:
    static constexpr const char* programName = "brindlewaver-csound-check";
    static constexpr int defaultTimeLimitSeconds = 10;
    static constexpr long long fileSizeLimitBytes = 64LL * 1024 * 1024;

    /** The checker ends its messages with this mark and '1' (the code started) or '0': the
        verdict, also for a host that reaps child processes itself, so that their exit status
        never reaches the check. */
    static constexpr char verdictMark = '\x1e';

    /** Most of the checker's messages that are kept: more would only hide the first errors. */
    static constexpr size_t maxLogBytes = 4 * 1024 * 1024;

    struct Result
    {
        bool passed = false;

        /** Csound's messages from the checker, followed by a line of ours when the checker did
            not end by itself with a compile result. */
        std::string log;
    };

    /** Runs the checker found beside this binary. Blocks the calling thread until the checker
        has ended, for at most about the time limit. */
    static Result run (const juce::String& csdCode, double sampleRate, int blockSize,
                       int timeLimitSeconds = defaultTimeLimitSeconds);

    static Result run (const juce::File& checker, const juce::String& csdCode, double sampleRate, int blockSize,
                       int timeLimitSeconds);

    static juce::File getDefaultChecker();
};
