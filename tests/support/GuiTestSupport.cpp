#include "GuiTestSupport.h"

#include "Polling.h"
#include "ProgramRunner.h"
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <set>

#if ! JUCE_MODAL_LOOPS_PERMITTED
namespace juce
{
    // JUCE's own step of the message loop (juce_linux_Messaging.cpp); runDispatchLoopUntil,
    // which wraps it, exists only with JUCE_MODAL_LOOPS_PERMITTED.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace
{
    /** JUCE installs an X error handler only in stand-alone apps; a plug-in lives with its
        host's. Hosts do not exit on X errors, and without a window manager on the test display
        JUCE asks for window-manager properties that do not exist there, so behave like a host:
        report the error and carry on. */
    int reportXError (Display* display, XErrorEvent* event)
    {
        char description[128] = {};
        XGetErrorText (display, event->error_code, description, (int) sizeof (description));
        std::fprintf (stderr, "X error ignored: %s (request %d)\n", description, (int) event->request_code);
        return 0;
    }

    /** The display and the JUCE GUI for the whole test run. */
    class GuiEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            display = std::make_unique<XvfbDisplay>();
            ASSERT_TRUE (display->isRunning()) << "Xvfb did not start";
            XSetErrorHandler (reportXError);

            // Xvfb runs with -terminate; this connection keeps it up between the clients that
            // come and go (helpers, screenshots) until the run ends.
            keepAlive = XOpenDisplay (nullptr);
            ASSERT_NE (keepAlive, nullptr);

            // A window manager would have created these; JUCE only looks them up, and asks the
            // server about "no atom" when they are missing.
            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                                "WM_STATE", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                "_NET_WM_STATE_HIDDEN" })
                XInternAtom (keepAlive, name, False);

            XSync (keepAlive, False);

            juceGui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override
        {
            juceGui.reset();

            if (keepAlive != nullptr)
                XCloseDisplay (keepAlive);

            display.reset();
        }

    private:
        Display* keepAlive = nullptr;
        std::unique_ptr<XvfbDisplay> display;
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceGui;
    };

    [[maybe_unused]] auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);

    void dispatchPendingMessages()
    {
#if JUCE_MODAL_LOOPS_PERMITTED
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
#else
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
#endif
    }
}

namespace GuiTestSupport
{

    bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return Polling::waitUntil (condition, timeoutMs, dispatchPendingMessages);
    }

    void runMessageLoopFor (int milliseconds)
    {
        runMessageLoopUntil ([] { return false; }, milliseconds);
    }

    juce::File getBuiltHelperExecutable()
    {
        return juce::File (BRINDLEWAVER_WEBVIEW_HELPER);
    }

    juce::Image takeScreenshot()
    {
        const juce::TemporaryFile file (".png");

        if (ProgramRunner::runAndWait ({ "import", "-window", "root", file.getFile().getFullPathName().toStdString() }) != 0)
            return {};

        return juce::ImageFileFormat::loadFrom (file.getFile());
    }

    int countColours (const juce::Image& image, juce::Rectangle<int> area, int limit)
    {
        std::set<juce::uint32> colours;

        for (int y = area.getY(); y < area.getBottom(); y += 3)
            for (int x = area.getX(); x < area.getRight() && (int) colours.size() < limit; x += 3)
                colours.insert (image.getPixelAt (x, y).getARGB());

        return (int) colours.size();
    }

    juce::String scriptCopyingToClipboard (const juce::String& expression)
    {
        return "(function () {"
               "  const field = document.createElement ('textarea');"
               "  field.value = String ("
             + expression + ");"
                            "  document.documentElement.appendChild (field);"
                            "  field.select();"
                            "  document.execCommand ('copy');"
                            "  field.remove();"
                            "}) ();";
    }

} // namespace GuiTestSupport
