#include "CodeDownload.h"

#include "Clipboard.h"
#include "PluginProcessor.h"

namespace CodeDownload
{
    bool start (const juce::String& address, std::shared_ptr<DownloadToken> token)
    {
        return juce::Thread::launch ([address, token = std::move (token)] { downloadCodeJob (address, token); });
    }

    void downloadCodeJob (const juce::String& address, const std::shared_ptr<DownloadToken>& token)
    {
        int statusCode = 0;
        const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                 .withConnectionTimeoutMs (60000)
                                 .withNumRedirectsToFollow (5)
                                 .withStatusCode (&statusCode);

        const auto stream = juce::URL (address).createInputStream (options);

        if (stream == nullptr)
            return; // no connection, no response

        // An error page, or any other answer that is not the code itself, is no code to keep.
        if (statusCode < 200 || statusCode > 299)
            return;

        const auto code = stream->readEntireStreamAsString();

        if (code.isEmpty())
            return;

        // Held for the whole hand-over: an editor that closes meanwhile waits for the compile.
        const juce::ScopedLock tokenHold (token->tokenLock);

        if (! token->editorAlive)
            return;

        // The code becomes the project's code only once it plays.
        token->clipboard->setText ({});
        token->processor->updateCsoundCode (code);
    }
}
