/*
 * Runs the page in a separate helper process and talks to it in text lines built and split by
 * WebViewProtocol. Commands go out through send: GOTO, EVAL, RESTORE and BLANK. The helper's
 * output arrives through a descriptor callback on the Linux event loop. readHelperOutput collects
 * that output into complete lines and hands each to handleEvent, which embeds the helper's window
 * or passes load reports to the callbacks. The listening flag decides whether commands are sent
 * and whether the callback is still registered. reloadWhenShown and blankPageShown decide what a
 * change in visibility sends.
 */
#include "WebView.h"

#include "BinaryLocation.h"
#include "WebViewProtocol.h"

WebView::WebView() : WebView (getDefaultHelperExecutable()) {}

WebView::WebView (const juce::File& helperExecutable)
    : juce::ComponentMovementWatcher (this),
      helper (std::make_unique<WebViewHelperProcess> (helperExecutable))
{
    // Without a running helper, listening stays false, so every later send is dropped and
    // stopListening unregisters nothing.
    if (! helper->hasStarted())
    {
        DBG ("WebView: cannot start " << helperExecutable.getFullPathName());
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (helper->getDescriptor(), [this] (int) { readHelperOutput(); });
    listening = true;
}

WebView::~WebView()
{
    // Unregistering first means the event loop cannot call readHelperOutput on a view that is
    // being destroyed.
    stopListening();

    // Give the plug window back before the helper goes away with it, so the embedder never
    // talks to a window that no longer exists.
    embeddedWindow.reset();
    helper.reset();
}

//==============================================================================
void WebView::goToURL (const juce::String& url)
{
    send ({ "GOTO", url.toStdString() });
    // The next show sends RESTORE; the new address also replaces any blank page.
    reloadWhenShown = true;
    blankPageShown = false;
}

void WebView::evaluateJavascript (const juce::String& script)
{
    send ({ "EVAL", script.toStdString() });
}

pid_t WebView::getHelperProcessId() const noexcept
{
    return helper != nullptr ? helper->getProcessId() : -1;
}

juce::File WebView::getDefaultHelperExecutable()
{
    return BinaryLocation::getSiblingFile (helperFileName);
}

//==============================================================================
void WebView::resized()
{
    if (embeddedWindow != nullptr)
        embeddedWindow->setBounds (getLocalBounds());
}

void WebView::showingChanged()
{
    if (isShowing())
    {
        // Example: goToURL before the editor is on screen, then one show, sends one RESTORE; a
        // second show without a hide in between sends nothing.
        if (reloadWhenShown || blankPageShown)
            send ({ "RESTORE" });

        reloadWhenShown = false;
        blankPageShown = false;
    }
    else if (! blankPageShown)
    {
        // A hidden page must not keep running (sound, timers): park the view on a blank page.
        blankPageShown = true;
        send ({ "BLANK" });
    }
}

//==============================================================================
void WebView::send (const std::vector<std::string>& fields)
{
    if (listening && ! helper->send (WebViewProtocol::makeLine (fields)))
    {
        DBG ("WebView: the web view helper does not take commands");
    }
}

void WebView::readHelperOutput()
{
    // received keeps any trailing partial line until a later callback completes it.
    const auto stillRunning = helper->receive (received);

    for (const auto& line : WebViewProtocol::takeCompleteLines (received))
        handleEvent (WebViewProtocol::parseLine (line));

    // Lines read in this final call are still handled before the callback is removed.
    if (! stillRunning)
    {
        DBG ("WebView: the web view helper has ended");
        stopListening();
    }
}

void WebView::handleEvent (const std::vector<std::string>& fields)
{
    const auto& name = fields[0];
    // A missing field reads as an empty string, so a short event line cannot index past the end.
    auto field = [&fields] (size_t index) { return juce::String (index < fields.size() ? fields[index] : std::string()); };

    if (name == "WINDOW" && embeddedWindow == nullptr)
    {
        const auto windowId = (unsigned long) field (1).getLargeIntValue();
        embeddedWindow = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
        addAndMakeVisible (*embeddedWindow);
        // Sizes the new embedded window to the current bounds straight away.
        resized();
    }
    else if (name == "LOADED")
    {
        if (onPageLoaded != nullptr)
            onPageLoaded (field (1));
    }
    else if (name == "FAILED")
    {
        if (onLoadFailed != nullptr)
            onLoadFailed (field (1), field (2));
    }
    else if (name == "ERROR_PAGE_LOADED")
    {
        if (onErrorPageLoaded != nullptr)
            onErrorPageLoaded (field (1));
    }
}

void WebView::stopListening()
{
    // Both the destructor and readHelperOutput reach this, so the flag makes sure the descriptor
    // is unregistered once only.
    if (listening)
        juce::LinuxEventLoop::unregisterFdCallback (helper->getDescriptor());

    listening = false;
}
