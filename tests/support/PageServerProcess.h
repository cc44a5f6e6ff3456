#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

/**
    The real brindlewaver-page-server program, serving the real page folder on the origin the
    editor was built for (BRINDLEWAVER_PAGE_SERVER_ORIGIN), with the localhost certificate of
    the project's test CA.

    The editor's web view and its download client trust only the system store, so the test CA
    is made and installed into it first with scripts/make-test-ca, as scripts/run does; the
    files stay in the build's test CA folder (BRINDLEWAVER_TEST_CA_DIR).

    Code the test stores itself goes through the server's own upload (POST /api/code), trusting
    only the test CA. Everything the server stores lands in a fresh data folder, which the tests
    may look through.
*/
class PageServerProcess
{
public:
    PageServerProcess();
    ~PageServerProcess();

    bool isRunning() const noexcept { return processId > 0; }

    /** Why the server is not running, when it is not. */
    juce::String getProblem() const { return problem; }

    /** "https://" + host + ":" + port, as the server reports it. */
    juce::String getOrigin() const { return origin; }

    /** Stops the server in its tracks (SIGSTOP), so that every request waits, or lets it go on. */
    void setPaused (bool shouldBePaused) const;

    /** Uploads code as the page does; the address it is served at, or empty on failure. */
    juce::String storeCode (const juce::String& code) const;

    /** Finds a stored text that begins with the prefix and ends with the suffix (so it has been
        written whole), deletes it from the data folder and returns what lies between the two. */
    std::optional<juce::String> takeStoredText (const juce::String& prefix, const juce::String& suffix) const;

    /** The port of the origin the editor was built for, when that origin is "https://localhost"
        with or without a port (the only host the test certificate and the server's addresses
        name); -1 otherwise. */
    static int getEditorOriginPort();

private:
    pid_t processId = -1;
    int outputChannel = -1;
    juce::String origin, problem;
    juce::File dataFolder;

    JUCE_DECLARE_NON_COPYABLE (PageServerProcess)
};
