#include "CodeDownload.h"
#include "X11ClipboardAccess.h"
#include "support/ExternalClipboardOwner.h"
#include "support/PageServerProcess.h"

#include "processor/ProcessorFixture.h"
#include "support/GuiTestSupport.h"

// The download worker's clear on its own thread while the editor reads the clipboard on the
// message thread: the real worker, clipboard, page server and Csound.

namespace
{
    TEST (CodeDownloadClear, TheWorkerClearsTheMessageThatStartedItWhileTheEditorReads)
    {
        PageServerProcess server;
        ASSERT_TRUE (server.isRunning()) << server.getProblem();

        BrindlewaverAudioProcessor processor;
        processortest::prepare (processor);
        X11ClipboardAccess clipboard;
        auto token = std::make_shared<DownloadToken> (processor, clipboard);

        for (int round = 0; round < 3; ++round)
        {
            const auto code = processortest::gainCsd() + "; round " + juce::String (round) + "\n";
            const auto address = server.storeCode (code);
            ASSERT_TRUE (address.isNotEmpty());

            const auto message = "BRIN_DL|" + address;
            ExternalClipboardOwner owner (message);
            ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return clipboard.getText() == message; }));
            ASSERT_TRUE (CodeDownload::start (address, token));

            EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] {
                return clipboard.getText().isEmpty() && processor.getCsdCode() == code;
            })) << "clipboard: "
                << clipboard.getText();
            EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return owner.hasEnded(); }));

            // The worker lets go of its share once its job, the download stream included, is done.
            ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return token.use_count() == 1; }));
        }

        // As the editor closes: waits for a hand-over still under way.
        token->revoke();
    }
}
