#include "CodeDownload.h"

#include "Clipboard.h"
#include "PluginProcessor.h"

namespace CodeDownload
{
    namespace
    {
        struct Download
        {
            juce::String code;    // the code, when the answer was one
            juce::String failure; // else why there is none
        };

        Download fetch (const juce::String& address)
        {
            int statusCode = 0;
            const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                     .withConnectionTimeoutMs (60000)
                                     .withNumRedirectsToFollow (5)
                                     .withStatusCode (&statusCode);

            const auto stream = juce::URL (address).createInputStream (options);
            const auto failure = [] (const juce::String& why) { return Download { {}, "The code could not be downloaded: " + why }; };

            // An error page, or any other answer that is not the code itself, is no code to keep.
            if (statusCode != 0 && (statusCode < 200 || statusCode > 299))
                return failure ("the server answered with HTTP status " + juce::String (statusCode) + ".");

            if (stream == nullptr)
                return failure ("no answer from " + address + ".");

            const auto code = stream->readEntireStreamAsString();

            if (code.isEmpty())
                return failure ("the server sent an empty text.");

            return { code, {} };
        }
    }

    bool start (const juce::String& address, std::shared_ptr<DownloadToken> token)
    {
        return juce::Thread::launch ([address, token = std::move (token)] { downloadCodeJob (address, token); });
    }

    void downloadCodeJob (const juce::String& address, const std::shared_ptr<DownloadToken>& token)
    {
        const auto download = fetch (address);

        // Held for the whole hand-over: an editor that closes meanwhile waits for the compile.
        const juce::ScopedLock tokenHold (token->tokenLock);

        if (! token->editorAlive)
            return;

        // The page waits for the result of every code message it sent, a failed download's too;
        // the code that plays, and the project's code, stay.
        if (download.code.isEmpty())
        {
            token->processor->publishCompileResult (false, download.failure);
            return;
        }

        // The code becomes the project's code only once it plays.
        token->clipboard->setText ({});
        token->processor->updateCsoundCode (download.code);
    }
}
