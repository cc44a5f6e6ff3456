/*
 * Starts the page server as a child process on the port of the editor's built-in origin, after the
 * test CA script has succeeded and a fresh data folder exists; any failed step stores its reason
 * in problem and leaves processId at -1. The origin the server prints on its first line must match
 * the built-in one, or the process is stopped again. The running server can be paused, sent code
 * over HTTPS checked against the test CA, and searched for stored texts; the destructor stops it
 * and deletes the folder.
 */
#include "PageServerProcess.h"

#include "ProgramRunner.h"

#include <httplib.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int PageServerProcess::getEditorOriginPort()
{
    const juce::String editorOrigin (BRINDLEWAVER_PAGE_SERVER_ORIGIN);
    const juce::String prefix ("https://localhost");

    if (editorOrigin == prefix)
        return 443;

    if (! editorOrigin.startsWith (prefix + ":"))
        return -1;

    const auto portText = editorOrigin.fromFirstOccurrenceOf (prefix + ":", false, false);

    // The length limit keeps getIntValue from overflowing: ":8443" gives 8443, ":123456" stops
    // here, ":99999" and ":0" fail the range test below, and a trailing "/" fails containsOnly.
    if (portText.isEmpty() || ! portText.containsOnly ("0123456789") || portText.length() > 5)
        return -1;

    const auto port = portText.getIntValue();
    return port > 0 && port < 65536 ? port : -1;
}

PageServerProcess::PageServerProcess()
{
    const auto port = getEditorOriginPort();

    if (port < 0)
    {
        problem = "the editor's page server origin " + juce::String (BRINDLEWAVER_PAGE_SERVER_ORIGIN)
                + " is not https://localhost[:port]";
        return;
    }

    // Made (once) and trusted by the system, as for a developer's own runs.
    const juce::File caFolder (BRINDLEWAVER_TEST_CA_DIR);

    if (ProgramRunner::runAndWait ({ BRINDLEWAVER_MAKE_TEST_CA, caFolder.getFullPathName().toStdString() }) != 0)
    {
        problem = "scripts/make-test-ca could not make or install the test CA";
        return;
    }

    // createTempFile only picks a name that does not exist yet; the folder itself is made on the
    // next line.
    dataFolder = juce::File::createTempFile ("brindlewaver-e2e-data");

    if (! dataFolder.createDirectory())
    {
        problem = "cannot make a data folder";
        return;
    }

    const auto started = ProgramRunner::startReadingFirstLine ({ BRINDLEWAVER_PAGE_SERVER_BINARY,
                                                                 std::to_string (port),
                                                                 caFolder.getChildFile ("localhost.pem").getFullPathName().toStdString(),
                                                                 caFolder.getChildFile ("localhost.key").getFullPathName().toStdString(),
                                                                 BRINDLEWAVER_PAGE_DIR,
                                                                 dataFolder.getFullPathName().toStdString() },
                                                               20000);

    // Kept open until the end, so that the server can go on printing.
    outputChannel = started.output;

    if (started.processId < 0)
    {
        problem = "cannot start " + juce::String (BRINDLEWAVER_PAGE_SERVER_BINARY);
        return;
    }

    processId = started.processId;

    // The server prints one line once it listens: "listening on ..., page at <origin>/host-ui/".
    const juce::String printed (started.printed);
    origin = printed.fromFirstOccurrenceOf ("page at ", false, false).upToFirstOccurrenceOf ("/host-ui/", false, false);

    if (origin != juce::String (BRINDLEWAVER_PAGE_SERVER_ORIGIN))
    {
        problem = "the page server did not start on " + juce::String (BRINDLEWAVER_PAGE_SERVER_ORIGIN)
                + " (is the port taken?); it printed: " + printed;
        // Reaped at once; processId back at -1 makes isRunning false and the destructor leave the
        // process alone.
        kill (processId, SIGTERM);
        waitpid (processId, nullptr, 0);
        processId = -1;
    }
}

PageServerProcess::~PageServerProcess()
{
    if (processId > 0)
    {
        kill (processId, SIGTERM);
        waitpid (processId, nullptr, 0);
    }

    if (outputChannel >= 0)
        close (outputChannel);

    if (dataFolder.isDirectory())
        dataFolder.deleteRecursively();
}

void PageServerProcess::setPaused (bool shouldBePaused) const
{
    if (processId > 0)
        kill (processId, shouldBePaused ? SIGSTOP : SIGCONT);
}

juce::String PageServerProcess::storeCode (const juce::String& code) const
{
    const auto port = getEditorOriginPort();
    httplib::SSLClient client ("localhost", port);
    client.set_ca_cert_path (juce::File (BRINDLEWAVER_TEST_CA_DIR).getChildFile ("ca.pem").getFullPathName().toStdString());
    client.enable_server_certificate_verification (true);
    // Restricts the lookup of "localhost" to IPv4 addresses.
    client.set_address_family (AF_INET);

    // As the page's own fetch does: the server stores code only from its page.
    const httplib::Headers headers { { "Origin", origin.toStdString() } };
    const auto result = client.Post ("/api/code", headers, code.toStdString(), "text/plain; charset=utf-8");

    // Only 201 counts as stored; a refused connection, a failed certificate check or any other
    // status gives an empty string.
    if (! result || result->status != 201)
        return {};

    return juce::String (result->body).trim();
}

std::optional<juce::String> PageServerProcess::takeStoredText (const juce::String& prefix, const juce::String& suffix) const
{
    for (const auto& entry : juce::RangedDirectoryIterator (dataFolder, true, "*", juce::File::findFiles))
    {
        const auto text = entry.getFile().loadFileAsString();

        // The length test rejects texts where prefix and suffix overlap: with prefix "ab" and
        // suffix "ba", "aba" matches both but is 3 long, short of 4.
        if (text.startsWith (prefix) && text.endsWith (suffix) && text.length() >= prefix.length() + suffix.length())
        {
            // Deleted so a later call cannot return the same text; the first match the iteration
            // finds wins.
            entry.getFile().deleteFile();
            return text.substring (prefix.length(), text.length() - suffix.length());
        }
    }

    return std::nullopt;
}
