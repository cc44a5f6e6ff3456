#include "HelperReaper.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace
{
    // How often the thread looks for helpers handed over while it waits.
    constexpr int pollIntervalMs = 10;

    // Called through syscall(): Debian 12's C library declares its wrappers without C linkage.
    int sendSignal (int processFd, int signalNumber)
    {
        return static_cast<int> (syscall (SYS_pidfd_send_signal, processFd, signalNumber, nullptr, 0));
    }

    std::atomic<bool> processReaperEnded { false };

    struct ProcessReaper
    {
        ~ProcessReaper() { processReaperEnded = true; }

        HelperReaper reaper;
    };

    ProcessReaper processReaper;

    bool isPast (juce::uint32 deadline)
    {
        return static_cast<juce::int32> (juce::Time::getMillisecondCounter() - deadline) >= 0;
    }

    /** Reaps the helper if it has ended: true once it is gone, also when someone else (a host
        that reaps every child) reaped it first. */
    bool tryToReap (pid_t processId, int processFd, int options)
    {
        for (;;)
        {
            siginfo_t info {};
            const auto result = processFd >= 0 ? waitid (static_cast<idtype_t> (P_PIDFD), static_cast<id_t> (processFd), &info, WEXITED | options)
                                               : waitid (P_PID, static_cast<id_t> (processId), &info, WEXITED | options);

            if (result == 0)
                return info.si_pid != 0; // with WNOHANG, 0 while it still runs

            if (errno != EINTR)
                return true; // ECHILD: not ours to wait for any more
        }
    }
}

HelperReaper::~HelperReaper()
{
    {
        const std::scoped_lock hold (lock);
        ending = true;
    }

    changed.notify_all();

    // The thread ends every helper it still waits for; without it there is none.
    if (thread.joinable())
        thread.join();
}

void HelperReaper::endAndReap (pid_t processId, int processFd)
{
    if (processId <= 0)
        return;

    const Helper helper { processId, processFd, juce::Time::getMillisecondCounter() + (juce::uint32) gracePeriodMs };

    {
        const std::scoped_lock hold (lock);

        if (! ending)
        {
            helpers.push_back (helper);

            if (! thread.joinable())
                thread = std::thread ([this] { run(); });

            changed.notify_all();
            return;
        }
    }

    killAndReap (helper);
}

size_t HelperReaper::getNumWaiting() const
{
    const std::scoped_lock hold (lock);
    return helpers.size();
}

void HelperReaper::endAndReapInProcess (pid_t processId, int processFd)
{
    if (processReaperEnded)
    {
        if (processId > 0)
            killAndReap ({ processId, processFd, 0 });

        return;
    }

    processReaper.reaper.endAndReap (processId, processFd);
}

int HelperReaper::openProcessFd (pid_t processId)
{
    return static_cast<int> (syscall (SYS_pidfd_open, processId, 0));
}

void HelperReaper::run()
{
    std::unique_lock hold (lock);

    for (;;)
    {
        changed.wait (hold, [this] { return ending || ! helpers.empty(); });

        if (ending)
            break;

        // Helpers are only taken out here, so a copy can be looked at without the lock.
        const auto waiting = helpers;
        hold.unlock();

        std::vector<pollfd> descriptors;

        for (const auto& helper : waiting)
            if (helper.processFd >= 0)
                descriptors.push_back ({ helper.processFd, POLLIN, 0 });

        // A process descriptor becomes readable when its process ends.
        if (! descriptors.empty())
            poll (descriptors.data(), descriptors.size(), pollIntervalMs);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (pollIntervalMs));

        std::vector<pid_t> gone;

        for (const auto& helper : waiting)
        {
            if (hasBeenReaped (helper))
                gone.push_back (helper.processId);
            else if (isPast (helper.deadline))
            {
                killAndReap (helper);
                gone.push_back (helper.processId);
            }
        }

        hold.lock();
        std::erase_if (helpers, [&gone] (const Helper& h) { return std::find (gone.begin(), gone.end(), h.processId) != gone.end(); });
    }

    // The end: nobody waits any longer for a helper to quit by itself.
    for (const auto& helper : helpers)
        killAndReap (helper);

    helpers.clear();
}

bool HelperReaper::hasBeenReaped (const Helper& helper)
{
    if (! tryToReap (helper.processId, helper.processFd, WNOHANG))
        return false;

    if (helper.processFd >= 0)
        close (helper.processFd);

    return true;
}

void HelperReaper::killAndReap (const Helper& helper)
{
    if (helper.processFd >= 0)
        sendSignal (helper.processFd, SIGKILL);
    else if (! tryToReap (helper.processId, -1, WNOHANG))
        kill (helper.processId, SIGKILL); // still our child, so the number is still the helper's

    tryToReap (helper.processId, helper.processFd, 0);

    if (helper.processFd >= 0)
        close (helper.processFd);
}
