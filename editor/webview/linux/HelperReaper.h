#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

/**
    Ends web view helpers after their views have let them go, off the message thread: closing an
    editor must not wait for a program that is still starting GTK and WebKit. A helper whose
    input has ended gets a grace period to quit by itself and is then killed; either way it is
    reaped, so no zombie stays behind.

    Each helper is held by a process descriptor (pidfd) where the system has them, so that a
    signal never reaches another process that took the number of a helper reaped elsewhere (a
    host may reap every child itself).

    One thread does the waiting, started with the first helper. Destroying the reaper kills and
    reaps every helper it still waits for and joins its thread. The process-wide one is destroyed
    with this code's static objects, when the process exits or the plug-in's binary is unloaded,
    so its thread never runs on after the code it runs.
*/
class HelperReaper
{
public:
    static constexpr int gracePeriodMs = 2000;

    HelperReaper() = default;
    ~HelperReaper();

    /** Takes the helper over (its process id, and its process descriptor or -1, which the
        reaper closes) and returns at once. */
    void endAndReap (pid_t processId, int processFd);

    /** How many helpers it still waits for. */
    size_t getNumWaiting() const;

    /** The process-wide reaper; after it has been destroyed, helpers are killed and reaped on
        the calling thread. */
    static void endAndReapInProcess (pid_t processId, int processFd);

    /** A process descriptor for a child just started, or -1 where the system has none. */
    static int openProcessFd (pid_t processId);

private:
    struct Helper
    {
        pid_t processId;
        int processFd;
        juce::uint32 deadline;
    };

    void run();
    static bool hasBeenReaped (const Helper&);
    static void killAndReap (const Helper&);

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Helper> helpers;
    bool ending = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (HelperReaper)
};
