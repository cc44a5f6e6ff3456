/*
 * Compiles and starts CSD text in a separate checker process and turns what that process reports
 * into a pass or fail with its messages. run makes a private temporary folder, a socket pair and
 * /dev/null, spawns the checker with the sample rate, block size and limits as arguments, writes
 * the code to it and half-closes the socket, then reads until the output ends, the checker ends or
 * the deadline passes. The verdict is the two bytes that end the output; where the exit status is
 * known it must also be a normal exit with code 0 or 1. Scoped helpers close descriptors, delete
 * the folder and kill and reap an unreaped checker on every return path.
 */
#include "CompileCheck.h"

#include "BinaryLocation.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The checker is started with the host's environment unchanged.
extern char** environ;

namespace
{
    using Clock = std::chrono::steady_clock;

    // How often the wait for the checker's output looks whether the checker has ended: a program
    // that the code started may hold the output open after the checker itself is gone.
    constexpr int exitPollIntervalMs = 20;

    // Marks a line as the host's own rather than Csound's; the trailing newline keeps lines
    // appended after the checker's log apart.
    std::string ourLine (const std::string& text)
    {
        return "Brindlewaver: " + text + "\n";
    }

    /** A new folder, readable only by us, for the checker to run in; removed with all it holds. */
    struct WorkingFolder
    {
        // Stays the default File when mkdtemp failed; run tests for that, and the destructor then
        // deletes nothing.
        juce::File folder;

        WorkingFolder()
        {
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("brindlewaver-check-XXXXXX")
                               .getFullPathName()
                               .toStdString();

            // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
            if (mkdtemp (pattern.data()) != nullptr)
                folder = juce::File (pattern);
        }

        ~WorkingFolder()
        {
            // Links that the code made are removed, never followed.
            if (folder != juce::File())
                folder.deleteRecursively (false);
        }

        JUCE_DECLARE_NON_COPYABLE (WorkingFolder)
    };

    /** A file descriptor, closed once. */
    struct Descriptor
    {
        // -1 means nothing is held, so reset can be called early and the destructor then closes
        // nothing twice.
        int fd = -1;

        Descriptor() = default;
        explicit Descriptor (int f) : fd (f) {}
        ~Descriptor() { reset(); }

        void reset()
        {
            if (fd >= 0)
                close (fd);

            fd = -1;
        }

        JUCE_DECLARE_NON_COPYABLE (Descriptor)
    };

    /** posix_spawn's attributes and file actions for the checker, released however the spawn ends. */
    struct SpawnSetup
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;

        // childEnd becomes both stdin and stdout, so one socket carries the code in and the
        // messages out; stderr goes to /dev/null.
        SpawnSetup (int childEnd, int nullDevice, const char* folder)
        {
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, childEnd, STDIN_FILENO);
            posix_spawn_file_actions_adddup2 (&actions, childEnd, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2 (&actions, nullDevice, STDERR_FILENO);
            posix_spawn_file_actions_addchdir_np (&actions, folder);

            // None of the host's descriptors is the checker's business.
            posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

            // Hosts block or ignore signals as they please; the checker starts from defaults, so
            // that its limits end it. Its own process group lets a time-out end whatever the code
            // started too.
            posix_spawnattr_init (&attributes);
            // An empty mask unblocks every signal in the checker; the signals in resetSignals get
            // their default actions.
            sigset_t noSignals, resetSignals;
            sigemptyset (&noSignals);
            sigemptyset (&resetSignals);

            for (auto sig : { SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU })
                sigaddset (&resetSignals, sig);

            posix_spawnattr_setsigmask (&attributes, &noSignals);
            posix_spawnattr_setsigdefault (&attributes, &resetSignals);
            // Group 0 makes the checker's pid its group id, which is what kill (-pid, ...) in
            // killAndReap relies on.
            posix_spawnattr_setpgroup (&attributes, 0);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        }

        ~SpawnSetup()
        {
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
        }

        JUCE_DECLARE_NON_COPYABLE (SpawnSetup)
    };

    /** The running checker: whatever way the check ends, the process is gone and reaped after. */
    struct CheckerProcess
    {
        pid_t pid = -1;
        bool reaped = false;
        bool statusKnown = false; // false where the host reaps child processes itself
        int status = 0;

        ~CheckerProcess()
        {
            if (pid > 0 && ! reaped)
                killAndReap();
        }

        // Non-blocking; once reaped it returns true without calling waitpid again.
        bool hasEnded()
        {
            if (! reaped)
                take (waitpid (pid, &status, WNOHANG));

            return reaped;
        }

        // The negative pid sends SIGKILL to the whole group. reaped is forced to true even if
        // waitpid failed, so the destructor does not try again.
        void killAndReap()
        {
            kill (-pid, SIGKILL);

            pid_t result;

            while ((result = waitpid (pid, &status, 0)) < 0 && errno == EINTR)
            {}

            take (result);
            reaped = true;
        }

        // waitpid returning pid means status holds the exit; ECHILD means the host has already
        // reaped the child, so it has ended but its status is unknown. 0 (still running) and other
        // errors leave reaped false.
        void take (pid_t waitResult)
        {
            if (waitResult == pid)
                reaped = statusKnown = true;
            else if (waitResult < 0 && errno == ECHILD)
                reaped = true;
        }
    };

    // %.17g round-trips any double and drops trailing zeros: 44100 prints as "44100", 88200.5 as
    // "88200.5".
    std::string formatRate (double sampleRate)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.17g", sampleRate);
        return text;
    }

    // SO_SNDTIMEO bounds each blocked send by the time limit, and MSG_NOSIGNAL keeps a closed
    // checker end from raising SIGPIPE in the host. shutdown (SHUT_WR) gives the checker
    // end-of-file on its stdin while the host can still read.
    void sendCode (int fd, const std::string& code, int timeLimitSeconds)
    {
        const timeval timeout { timeLimitSeconds, 0 };
        setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

        // A checker that ended or stopped reading fails the send; its end says why.
        size_t sent = 0;

        while (sent < code.size())
        {
            const auto written = send (fd, code.data() + sent, code.size() - sent, MSG_NOSIGNAL);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                break;

            sent += static_cast<size_t> (written);
        }

        shutdown (fd, SHUT_WR);
    }

    /** What the checker wrote: the first maxLogBytes of it and, apart, its last two bytes, where
        the verdict stands. */
    struct Output
    {
        std::string log;
        std::string lastBytes;

        // With the log 10 bytes short of maxLogBytes, a 100-byte chunk adds only 10. lastBytes
        // takes up to two bytes from every chunk and then keeps the last two, so a verdict split
        // one byte per chunk is still found.
        void keep (const char* data, size_t size)
        {
            if (log.size() < CompileCheck::maxLogBytes)
                log.append (data, std::min (size, CompileCheck::maxLogBytes - log.size()));

            lastBytes.append (data + size - std::min<size_t> (size, 2), std::min<size_t> (size, 2));
            lastBytes.erase (0, lastBytes.size() - std::min<size_t> (lastBytes.size(), 2));
        }

        bool hasVerdict() const { return lastBytes.size() == 2 && lastBytes[0] == CompileCheck::verdictMark; }
        bool verdictIsPass() const { return hasVerdict() && lastBytes[1] == '1'; }

        /** The messages without the verdict. */
        std::string takeMessages()
        {
            // The mark is cut only if the log itself still ends with it, that is, when the whole
            // output fit. The log is moved out, so call this once.
            if (hasVerdict() && log.size() >= 2 && log[log.size() - 2] == CompileCheck::verdictMark)
                log.resize (log.size() - 2);

            return std::move (log);
        }
    };

    /** Reads the checker's output until it ends, the checker ends or the time is up. False when
        the time ran out. */
    bool readOutput (int fd, CheckerProcess& checker, Clock::time_point deadline, Output& output)
    {
        char chunk[65536];

        for (;;)
        {
            // Recomputed on every pass, so the single deadline holds however many chunks arrive.
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

            if (remaining <= 0)
                return false;

            pollfd entry { fd, POLLIN, 0 };
            // With 3 ms left the poll waits 3 ms; otherwise it waits at most exitPollIntervalMs.
            const auto ready = poll (&entry, 1, static_cast<int> (std::min<long long> (remaining, exitPollIntervalMs)));

            // A poll failure counts as end of output, not as a time-out.
            if (ready < 0 && errno != EINTR)
                return true;

            if (ready > 0)
            {
                const auto got = recv (fd, chunk, sizeof (chunk), 0);

                if (got > 0)
                {
                    output.keep (chunk, static_cast<size_t> (got));
                    continue;
                }

                // 0 is end-of-file: every copy of the checker's end is closed. An interrupted recv
                // falls through to the exit check and loops.
                if (got == 0 || errno != EINTR)
                    return true;
            }

            if (checker.hasEnded())
            {
                // What the checker wrote before it ended is there already.
                for (ssize_t got; (got = recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT)) > 0;)
                    output.keep (chunk, static_cast<size_t> (got));

                return true;
            }
        }
    }

    // The output can close shortly before the checker exits; this polls every millisecond until
    // the deadline.
    bool waitForEnd (CheckerProcess& checker, Clock::time_point deadline)
    {
        while (! checker.hasEnded())
        {
            if (Clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    // Only called with a known status. The file-size and CPU-time limit signals get messages of
    // their own; for example, the 64 MiB limit reads as "64 MB".
    std::string describeEnd (int status, int timeLimitSeconds)
    {
        if (WIFSIGNALED (status))
        {
            const auto sig = WTERMSIG (status);

            if (sig == SIGXFSZ)
                return ourLine ("the code wrote a file larger than "
                                + std::to_string (CompileCheck::fileSizeLimitBytes / (1024 * 1024))
                                + " MB while compiling; it was not started.");

            if (sig == SIGXCPU)
                return ourLine ("the code did not finish compiling in " + std::to_string (timeLimitSeconds) + " s.");

            return ourLine (std::string ("Csound crashed while compiling or starting the code (")
                            + strsignal (sig) + "); it was not started.");
        }

        return ourLine ("Csound ended while compiling or starting the code (exit status "
                        + std::to_string (WEXITSTATUS (status)) + "); it was not started.");
    }
}

juce::File CompileCheck::getDefaultChecker()
{
    return BinaryLocation::getSiblingFile (programName);
}

CompileCheck::Result CompileCheck::run (const juce::String& csdCode, double sampleRate, int blockSize,
                                        int timeLimitSeconds)
{
    return run (getDefaultChecker(), csdCode, sampleRate, blockSize, timeLimitSeconds);
}

CompileCheck::Result CompileCheck::run (const juce::File& checker, const juce::String& csdCode, double sampleRate,
                                        int blockSize, int timeLimitSeconds)
{
    const auto path = checker.getFullPathName().toStdString();

    // Without its check the code could take the host down: it is not compiled at all.
    if (! checker.existsAsFile())
        return { false, ourLine ("the code was not compiled: " + path + ", which checks it first, is missing.") };

    // Declared before the process, so it is destroyed after the checker is killed and reaped and
    // the descriptors are closed.
    const WorkingFolder workingFolder;

    if (workingFolder.folder == juce::File())
        return { false, ourLine ("the code was not compiled: no folder for its check (" + std::string (strerror (errno)) + ").") };

    int ends[2];

    // SOCK_CLOEXEC keeps both ends out of any other program the host starts; the dup2 in
    // SpawnSetup gives the checker a copy without that flag.
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return { false, ourLine ("the code was not compiled: its check could not start (" + std::string (strerror (errno)) + ").") };

    Descriptor hostEnd (ends[0]), childEnd (ends[1]);
    Descriptor nullDevice (open ("/dev/null", O_RDWR | O_CLOEXEC));

    const auto rate = formatRate (sampleRate);
    const auto block = std::to_string (blockSize);
    const auto seconds = std::to_string (timeLimitSeconds);
    const auto bytes = std::to_string (fileSizeLimitBytes);
    const auto folder = workingFolder.folder.getFullPathName().toStdString();
    // After its own path the checker gets the rate, the block size, the time limit in seconds and
    // the file-size limit in bytes, in that order.
    char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (rate.c_str()),
                           const_cast<char*> (block.c_str()), const_cast<char*> (seconds.c_str()),
                           const_cast<char*> (bytes.c_str()), nullptr };

    CheckerProcess process;
    int spawnError = 0;

    {
        // Scoped so that the attributes and file actions are released right after the spawn.
        const SpawnSetup setup (childEnd.fd, nullDevice.fd, folder.c_str());
        spawnError = posix_spawn (&process.pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ);
    }

    // The host must not keep the checker's end open, or recv would never see end-of-file.
    childEnd.reset();
    nullDevice.reset();

    if (spawnError != 0)
    {
        // Keeps the destructor from signalling whatever pid posix_spawn may have left.
        process.pid = -1;
        return { false, ourLine ("the code was not compiled: " + path + " could not be started (" + strerror (spawnError) + ").") };
    }

    // One deadline covers reading and waiting for the exit.
    const auto deadline = Clock::now() + std::chrono::seconds (timeLimitSeconds);
    Output output;

    sendCode (hostEnd.fd, csdCode.toStdString(), timeLimitSeconds);

    // On a time-out the messages read so far are kept, ahead of the time-limit line.
    if (! readOutput (hostEnd.fd, process, deadline, output) || ! waitForEnd (process, deadline))
    {
        process.killAndReap();
        return { false, output.takeMessages()
                            + ourLine ("the code did not finish compiling in " + std::to_string (timeLimitSeconds) + " s.") };
    }

    const auto status = process.status;
    // Output ending in the mark and '1' does not pass if the status shows a crash or an exit code
    // above 1; that case goes to describeEnd.
    const auto endedWithVerdict = output.hasVerdict()
                               && (! process.statusKnown || (WIFEXITED (status) && WEXITSTATUS (status) <= 1));
    const auto passed = endedWithVerdict && output.verdictIsPass();
    auto messages = output.takeMessages();

    if (endedWithVerdict)
        return { passed, std::move (messages) };

    // The host reaped the checker, so there is no status to describe.
    if (! process.statusKnown)
        return { false, messages + ourLine ("Csound ended while compiling or starting the code; it was not started.") };

    return { false, messages + describeEnd (status, timeLimitSeconds) };
}
