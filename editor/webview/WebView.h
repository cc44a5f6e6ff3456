#pragma once

#include "ScriptTarget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
    A web page shown inside the editor: the page talks to us through the system clipboard, which
    its scripts write; we talk to the page by running scripts in it.

    Each platform has one native file behind this (linux/, mac/), as the framework splits its own
    browser component.

    Loading follows the page's visibility:
    - goToURL() loads the address at once and again when the view next starts showing, so a
      page asked for before the editor is on screen is requested twice;
    - when the view stops showing it goes to "about:blank", and when it shows again it loads
      the page once more;
    - a load that fails (a cancelled one aside) is replaced by a plain-text page with the error,
      and from then on that text, not the address, is what comes back when the view shows again.

    Message thread only.
*/
class WebView : public juce::Component,
                public ScriptTarget
{
public:
    /** This platform's web view. */
    static std::unique_ptr<WebView> create();

    ~WebView() override = default;

    /** Loads the address now and remembers it as the page to show. */
    virtual void goToURL (const juce::String& url) = 0;

    /** Runs a script in whatever page is loaded; its result is not read. */
    void evaluateJavascript (const juce::String& script) override = 0;

    /** Load reports, on the message thread. Do not delete the view from them. */
    std::function<void (const juce::String& url)> onPageLoaded;
    std::function<void (const juce::String& url, const juce::String& error)> onLoadFailed;
    std::function<void (const juce::String& error)> onErrorPageLoaded;

protected:
    WebView() = default;

private:
    JUCE_DECLARE_NON_COPYABLE (WebView)
};
