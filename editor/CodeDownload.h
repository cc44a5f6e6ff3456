#pragma once

#include "DownloadToken.h"

#include <memory>

/** Fetching code from the editor page's server, one worker thread per address. */
namespace CodeDownload
{
    /** Starts a worker that runs downloadCodeJob; returns at once. False when no thread could
        be started, in which case nothing else happens. */
    bool start (const juce::String& address, std::shared_ptr<DownloadToken> token);

    /** Fetches the text at the address (GET, 60 s to connect, up to 5 redirects, any status)
        and, when it is not empty and the editor is still open, clears the clipboard, makes the
        text the processor's code and compiles it. */
    void downloadCodeJob (const juce::String& address, const std::shared_ptr<DownloadToken>& token);
}
