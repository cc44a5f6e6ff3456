#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

/**
    The running brindlewaver-webview program that a WebView talks to.

    The helper is started with posix_spawn (the host process is never forked) and gets one end
    of a Unix socket pair as both its standard input and its standard output; every other
    descriptor of the host is closed in it. We write with MSG_NOSIGNAL, so a helper that died
    can never raise SIGPIPE in the host.

    Destroying this object ends the helper's input, which makes it quit, and returns at once;
    HelperReaper reaps the helper on a thread of its own, and kills one that has not ended after
    a short grace period.
*/
class WebViewHelperProcess
{
public:
    /** Starts the program; hasStarted() tells whether that worked. */
    explicit WebViewHelperProcess (const juce::File& executable);
    ~WebViewHelperProcess();

    bool hasStarted() const noexcept { return processId > 0; }
    pid_t getProcessId() const noexcept { return processId; }

    /** Our end of the channel, for polling; -1 when the helper did not start. */
    int getDescriptor() const noexcept { return channel; }

    /** Queues one protocol line and writes what is queued as far as the helper takes it now,
        never waiting: a helper still starting, or busy, must not hold up the message thread.
        The rest goes out with the next call of send() or flush(). Returns false when the
        helper's input has gone, or when too much waits for a helper that reads nothing. */
    bool send (const std::string& line);

    /** Writes what is queued, as far as the helper takes it now. */
    bool flush();

    /** How many bytes wait to be written. */
    size_t getNumBytesWaiting() const noexcept { return waiting.size() - waitingStart; }

    /** Appends whatever the helper has written so far. Returns false once its output has
        ended (the helper quit or crashed). Never waits. */
    bool receive (std::string& buffer);

    /** Ends the helper's input; it quits when it has read what came before. */
    void closeInput();

private:
    pid_t processId = -1;
    int processFd = -1; // a pidfd for the helper, where the system has them
    int channel = -1;
    std::string waiting; // lines not written yet, from waitingStart on
    size_t waitingStart = 0;

    JUCE_DECLARE_NON_COPYABLE (WebViewHelperProcess)
};
