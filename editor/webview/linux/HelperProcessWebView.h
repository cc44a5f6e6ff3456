#pragma once

#include "WebView.h"
#include "WebViewHelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <string>
#include <vector>

/**
    The Linux web view: the page lives in a helper program of ours (brindlewaver-webview, GTK 3 +
    WebKit2GTK) whose window is embedded here with XEmbed; GTK and WebKit never run inside the host
    process. The framework's own browser component is not used because in 7.0.5 it forks the host
    process to run WebKit and cannot let page scripts write the clipboard.

    The helper is found beside the binary that contains this code (the plug-in's shared object
    inside its bundle, or the Standalone executable) unless another path is given.
*/
class HelperProcessWebView : public WebView,
                             private juce::ComponentMovementWatcher
{
public:
    static constexpr const char* helperFileName = "brindlewaver-webview";

    HelperProcessWebView();
    explicit HelperProcessWebView (const juce::File& helperExecutable);
    ~HelperProcessWebView() override;

    void goToURL (const juce::String& url) override;
    void evaluateJavascript (const juce::String& script) override;

    /** The helper beside the binary that contains this code. */
    static juce::File getDefaultHelperExecutable();

    /** The helper's process id while it runs, else -1. */
    pid_t getHelperProcessId() const noexcept;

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperProcessWebView)
};
