#include "SystemClipboardAccess.h"
#include "X11ClipboardAccess.h"
#include "support/ExternalClipboardOwner.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

// The editor's clipboard on the test display, against xclip as the other program.

namespace
{
    /** A client of its own that watches the selections without touching the reader's connection. */
    struct Observer
    {
        Observer() : display (XOpenDisplay (nullptr)) {}
        ~Observer()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        ::Window owner (const char* selection) const
        {
            return XGetSelectionOwner (display, XInternAtom (display, selection, False));
        }

        Display* display;
    };

    bool readsAs (X11ClipboardAccess& clipboard, const juce::String& text, int timeoutMs = 5000)
    {
        return GuiTestSupport::runMessageLoopUntil ([&] { return clipboard.getText() == text; }, timeoutMs);
    }

    /** Reads for a while; true when every read gave the text. */
    bool keepsReadingAs (X11ClipboardAccess& clipboard, const juce::String& text)
    {
        for (int i = 0; i < 20; ++i)
        {
            if (clipboard.getText() != text)
                return false;

            GuiTestSupport::runMessageLoopFor (15);
        }

        return true;
    }

    TEST (X11Clipboard, ReadsTheClipboardsTextAndNothingElse)
    {
        const auto longText = juce::String::repeatedString (juce::CharPointer_UTF8 ("a line of text \xc3\xa9\n"), 40000);

        struct Case
        {
            const char* description;
            juce::String text, selection, type, expected;
        };

        // clang-format off
        const Case cases[] = {
            { "a message", "PARAM|gain|0.5", "clipboard", {}, "PARAM|gain|0.5" },
            { "text beyond ASCII", juce::CharPointer_UTF8 ("\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"), "clipboard", {},
              juce::CharPointer_UTF8 ("\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80") },
            { "a text longer than one request (sent in parts)", longText, "clipboard", {}, longText },
            { "an image", "\x89PNG not really", "clipboard", "image/png", "" },
        };
        // clang-format on

        X11ClipboardAccess clipboard;
        Observer observer;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);

            // Something else first, so that the read shows when the new owner has been seen.
            ExternalClipboardOwner before ("before");
            ASSERT_TRUE (readsAs (clipboard, "before"));

            ExternalClipboardOwner owner (c.text, c.selection, c.type);
            ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return before.hasEnded(); }));
            EXPECT_TRUE (readsAs (clipboard, c.expected)) << "reads " << clipboard.getText().substring (0, 80);
            EXPECT_TRUE (keepsReadingAs (clipboard, c.expected));
        }
    }

    TEST (X11Clipboard, ReadsAnOwnerThatAnswersOnlyBetweenReads)
    {
        // A window of this very process (the host's, say) answers only when this thread runs its
        // message loop, never while a read waits.
        X11ClipboardAccess clipboard;
        SystemClipboardAccess host;
        host.setText ("copied in the host");
        EXPECT_TRUE (readsAs (clipboard, "copied in the host")) << "reads " << clipboard.getText();

        host.setText ("copied again");
        EXPECT_TRUE (readsAs (clipboard, "copied again")) << "reads " << clipboard.getText();
    }

    TEST (X11Clipboard, TextSelectedElsewhereIsNeverReadAlsoRightAfterAClear)
    {
        X11ClipboardAccess clipboard;
        Observer observer;

        ExternalClipboardOwner message ("BRIN_STOP");
        ASSERT_TRUE (readsAs (clipboard, "BRIN_STOP"));
        ExternalClipboardOwner selected ("BRIN_STOP", "primary");
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return observer.owner ("PRIMARY") != None; }));

        clipboard.setText ({});

        EXPECT_EQ (observer.owner ("CLIPBOARD"), (::Window) None) << "the clear reached the display before it returned";
        EXPECT_TRUE (readsAs (clipboard, ""));
        EXPECT_TRUE (keepsReadingAs (clipboard, ""));
        EXPECT_FALSE (selected.hasEnded()) << "the selection is the user's, and stays";

        // A fresh reader, too, as a new editor would be.
        X11ClipboardAccess fresh;
        EXPECT_EQ (fresh.getText(), "") << "an empty clipboard reads \"\"";
    }

    TEST (X11Clipboard, AClearFromAnotherThreadTakesTheTextThatWasRead)
    {
        X11ClipboardAccess clipboard;
        Observer observer;

        // As a download worker does, while the editor goes on reading on this thread.
        for (int round = 0; round < 10; ++round)
        {
            const auto message = "BRIN_DL|https://localhost/code/" + juce::String (round);
            ExternalClipboardOwner owner (message);
            ASSERT_TRUE (readsAs (clipboard, message));

            std::atomic<bool> cleared { false };
            std::thread worker ([&] { clipboard.setText ({}); cleared = true; });

            EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { clipboard.getText(); return cleared.load(); }));
            worker.join();

            EXPECT_TRUE (readsAs (clipboard, ""));
            EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return owner.hasEnded(); })) << "the owner lost the clipboard";
            EXPECT_EQ (observer.owner ("CLIPBOARD"), (::Window) None);
        }
    }

    TEST (X11Clipboard, AMessageWrittenAfterTheLastReadSurvivesAClear)
    {
        X11ClipboardAccess clipboard;
        Observer observer;

        ExternalClipboardOwner first ("RESEND_STATE");
        ASSERT_TRUE (readsAs (clipboard, "RESEND_STATE"));

        // The next message arrives before the one just read is cleared; no read sees it first.
        ExternalClipboardOwner next ("PARAM|gain|0.25");
        ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return first.hasEnded(); }));

        clipboard.setText ({});

        EXPECT_NE (observer.owner ("CLIPBOARD"), (::Window) None);
        EXPECT_FALSE (next.hasEnded());
        EXPECT_TRUE (readsAs (clipboard, "PARAM|gain|0.25"));
    }
}
