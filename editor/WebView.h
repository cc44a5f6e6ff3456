#pragma once

#include "ScriptTarget.h"
#include "WebViewHelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/**
    A web page shown inside the editor.

    The page lives in a helper program of ours (brindlewaver-webview, GTK 3 + WebKit2GTK) whose
    window is embedded here with XEmbed; GTK and WebKit never run inside the host process. Page
    scripts may write the system clipboard but not read it; writing is how the page talks to
    us, and we talk to the page by running scripts in it.

    Loading follows the page's visibility:
    - goToURL() loads the address at once and again when the view next starts showing, so a
      page asked for before the editor is on screen is requested twice;
    - when the view stops showing it goes to "about:blank", and when it shows again it loads
      the page once more;
    - a load that fails (a cancelled one aside) is replaced by a plain-text page with the error,
      and from then on that text, not the address, is what comes back when the view shows again.

    Message thread only. The helper is found beside the binary that contains this code (the
    plug-in's shared object inside its bundle, or the Standalone executable) unless another
    path is given.
*/
class WebView : public juce::Component,
                public ScriptTarget,
                private juce::ComponentMovementWatcher
{
public:
    static constexpr const char* helperFileName = "brindlewaver-webview";

    WebView();
    explicit WebView (const juce::File& helperExecutable);
    ~WebView() override;

    /** Loads the address now and remembers it as the page to show. */
    void goToURL (const juce::String& url);

    /** Runs a script in whatever page is loaded; its result is not read. */
    void evaluateJavascript (const juce::String& script) override;

    /** The helper beside the binary that contains this code. */
    static juce::File getDefaultHelperExecutable();

    /** The helper's process id while it runs, else -1. */
    pid_t getHelperProcessId() const noexcept;

    /** Load reports from the helper, on the message thread. Do not delete the view from them. */
    std::function<void (const juce::String& url)> onPageLoaded;
    std::function<void (const juce::String& url, const juce::String& error)> onLoadFailed;
    std::function<void (const juce::String& error)> onErrorPageLoaded;

    void resized() override;

private:
    std::unique_ptr<WebViewHelperProcess> helper;
    std::unique_ptr<juce::XEmbedComponent> embeddedWindow;
    std::string received;
    bool listening = false;

    // A page asked for is asked for again when the view starts showing.
    bool reloadWhenShown = false;

    // The view went to "about:blank" while hidden and must go back when shown.
    bool blankPageShown = false;

    void send (const std::vector<std::string>& fields);
    void readHelperOutput();
    void handleEvent (const std::vector<std::string>& fields);
    void stopListening();
    void showingChanged();

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override { showingChanged(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
