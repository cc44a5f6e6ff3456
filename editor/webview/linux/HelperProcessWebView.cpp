/*
 * Runs the web page in a separate helper program and talks to it in protocol lines over one
 * channel. Commands go out through send(), which drops them silently once listening is false (the
 * helper never started or has ended). The event loop calls readHelperOutput() whenever the channel
 * has data; complete lines become events. The first WINDOW event embeds the helper's window as a
 * child component, and the load events go to the WebView callbacks. Visibility changes send BLANK
 * while hidden and RESTORE when shown again.
 */
#include "HelperProcessWebView.h"

#include "BinaryLocation.h"
#include "WebViewProtocol.h"

std::unique_ptr<WebView> WebView::create()
{
    return std::make_unique<HelperProcessWebView>();
}

HelperProcessWebView::HelperProcessWebView() : HelperProcessWebView (getDefaultHelperExecutable()) {}

HelperProcessWebView::HelperProcessWebView (const juce::File& helperExecutable)
    : juce::ComponentMovementWatcher (this),
      helper (std::make_unique<WebViewHelperProcess> (helperExecutable))
{
    if (! helper->hasStarted())
    {
        DBG ("HelperProcessWebView: cannot start " << helperExecutable.getFullPathName());
        return;
    }

    // The callback captures this, so stopListening() in the destructor must unregister it before
    // the view goes.
    juce::LinuxEventLoop::registerFdCallback (helper->getDescriptor(), [this] (int) { readHelperOutput(); });
    listening = true;
}

HelperProcessWebView::~HelperProcessWebView()
{
    stopListening();

    // Give the plug window back before the helper goes away with it, so the embedder never
    // talks to a window that no longer exists.
    embeddedWindow.reset();
    // The helper is reset last because unregistering needs its descriptor, which the helper's
    // destructor closes.
    helper.reset();
}

//==============================================================================
void HelperProcessWebView::goToURL (const juce::String& url)
{
    // The GOTO replaces any blank page, so blankPageShown is cleared. reloadWhenShown makes the
    // next showing send RESTORE, which loads the same address again.
    send ({ "GOTO", url.toStdString() });
    reloadWhenShown = true;
    blankPageShown = false;
}

void HelperProcessWebView::evaluateJavascript (const juce::String& script)
{
    send ({ "EVAL", script.toStdString() });
}

pid_t HelperProcessWebView::getHelperProcessId() const noexcept
{
    return helper != nullptr ? helper->getProcessId() : -1;
}

juce::File HelperProcessWebView::getDefaultHelperExecutable()
{
    return BinaryLocation::getSiblingFile (helperFileName);
}

//==============================================================================
void HelperProcessWebView::resized()
{
    if (embeddedWindow != nullptr)
        embeddedWindow->setBounds (getLocalBounds());
}

void HelperProcessWebView::showingChanged()
{
    if (isShowing())
    {
        // Example: hidden sends BLANK and sets blankPageShown; shown again sends one RESTORE and
        // clears both flags. Shown with no page ever asked for sends nothing.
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
void HelperProcessWebView::send (const std::vector<std::string>& fields)
{
    if (listening && ! helper->send (WebViewProtocol::makeLine (fields)))
    {
        DBG ("HelperProcessWebView: the web view helper does not take commands");
    }
}

void HelperProcessWebView::readHelperOutput()
{
    // A helper that has something to say reads its input too.
    helper->flush();
    // Lines that arrived before the helper's output ended are still handled below, before
    // listening stops.
    const auto stillRunning = helper->receive (received);

    // An incomplete last line stays in received until the next read completes it.
    for (const auto& line : WebViewProtocol::takeCompleteLines (received))
        handleEvent (WebViewProtocol::parseLine (line));

    if (! stillRunning)
    {
        DBG ("HelperProcessWebView: the web view helper has ended");
        stopListening();
    }
}

void HelperProcessWebView::handleEvent (const std::vector<std::string>& fields)
{
    // parseLine() returns at least one field, even for an empty line, so index 0 always exists.
    // Missing later fields read as empty strings.
    const auto& name = fields[0];
    auto field = [&fields] (size_t index) { return juce::String (index < fields.size() ? fields[index] : std::string()); };

    // Only the first WINDOW event embeds a window; later ones and unknown event names are ignored.
    if (name == "WINDOW" && embeddedWindow == nullptr)
    {
        const auto windowId = (unsigned long) field (1).getLargeIntValue();
        embeddedWindow = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
        addAndMakeVisible (*embeddedWindow);
        // Gives the new child its bounds at once instead of waiting for the next resize.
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

void HelperProcessWebView::stopListening()
{
    // The callback was registered only when the helper started, so it is unregistered only while
    // listening.
    if (listening)
        juce::LinuxEventLoop::unregisterFdCallback (helper->getDescriptor());

    listening = false;
}
