/*
 * Gives each test a web view filling a window that starts hidden, with every page load, error page
 * and failure the view reports appended to loads or failures. Showing adds the window to the
 * desktop on first use, and tear-down destroys the view before taking the window off the desktop.
 */
#include "WebViewWindowFixture.h"

void WebViewWindowFixture::SetUp()
{
    ASSERT_TRUE (server.isListening());

    view = std::make_unique<HelperProcessWebView> (GuiTestSupport::getBuiltHelperExecutable());
    view->onPageLoaded = [this] (const juce::String& url) { loads.push_back (url); };
    view->onErrorPageLoaded = [this] (const juce::String& text) { loads.push_back ("error page: " + text); };
    view->onLoadFailed = [this] (const juce::String& url, const juce::String& error) { failures.emplace_back (url, error); };

    window.setBounds (windowArea);
    view->setBounds (window.getLocalBounds());
    window.addAndMakeVisible (*view);
    window.setVisible (false);
}

void WebViewWindowFixture::TearDown()
{
    view.reset();
    window.removeFromDesktop();
}

void WebViewWindowFixture::showWindow()
{
    window.setVisible (true);

    if (! window.isOnDesktop())
        window.addToDesktop (0);
}

void WebViewWindowFixture::hideWindow()
{
    window.setVisible (false);
}

bool WebViewWindowFixture::waitForLoads (size_t count)
{
    return GuiTestSupport::runMessageLoopUntil ([this, count] { return loads.size() >= count; });
}
