#include "WebViewWindowFixture.h"

// The page reaches the plug-in only through the system clipboard, which its scripts write
// without any user gesture.

class WebViewClipboard : public WebViewWindowFixture
{
protected:
    bool clipboardBecomes (const juce::String& expected)
    {
        return GuiTestSupport::runMessageLoopUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == expected; });
    }
};

TEST_F (WebViewClipboard, PageScriptWritesTheClipboardOnItsOwn)
{
    server.addPage ("/writer", "<!DOCTYPE html><html><body><script>"
                               "navigator.clipboard.writeText ('written by the page');"
                               "</script></body></html>");

    juce::SystemClipboard::copyTextToClipboard ("before");
    showWindow();
    view->goToURL (server.getAddress ("/writer"));

    EXPECT_TRUE (clipboardBecomes ("written by the page"))
        << "clipboard holds: " << juce::SystemClipboard::getTextFromClipboard();
}
