#pragma once

#include "DownloadToken.h"

#include <memory>

/** Fetching code from the editor page's server, one worker thread per address. */
namespace CodeDownload
{
    /** Starts a worker that runs downloadCodeJob; returns at once. False when no thread could
        be started, in which case nothing else happens. */
    bool start (const juce::String& address, std::shared_ptr<DownloadToken> token);

    /** Fetches the text at the address (GET, 60 s to connect, up to 5 redirects) and, when the
        answer is a success (2xx) with a body and the editor is still open, clears the clipboard
        and compiles the text, which becomes the processor's code when it compiled. Any other
        outcome is published as a failed compile whose log says why, for the page. */
    void downloadCodeJob (const juce::String& address, const std::shared_ptr<DownloadToken>& token);
}
