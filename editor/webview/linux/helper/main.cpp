// brindlewaver-webview: the web view that the plug-in's editor embeds.
//
// The plug-in starts this program with posix_spawn, so the host process is never forked and no
// GTK or WebKit state ever lives inside the host. It shows one WebKitWebView in a GtkPlug, tells
// the editor the plug's X11 window id (the editor embeds it with XEmbed), takes commands on its
// standard input and reports load events on its standard output. The line format is described
// in WebViewProtocol.h. It ends when its input ends, so it never outlives the host.

#include "../WebViewProtocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

    class Helper
    {
    public:
        Helper (int commandFdToUse, int eventFdToUse)
            : commandFd (commandFdToUse),
              eventFd (eventFdToUse)
        {
            auto* settings = webkit_settings_new();

            // The page hands its messages to the plug-in through the system clipboard.
            webkit_settings_set_javascript_can_access_clipboard (settings, TRUE);

            // Our standard output carries the protocol; page console output must not land in it.
            webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);

            // Embedded in a host's window, on machines whose GL drivers we know nothing about.
            webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

            view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_settings (settings));
            g_object_unref (settings);

            g_signal_connect (view, "load-changed", G_CALLBACK (loadChangedCallback), this);
            g_signal_connect (view, "load-failed", G_CALLBACK (loadFailedCallback), this);

            plug = gtk_plug_new (0);
            gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
            g_signal_connect (plug, "destroy", G_CALLBACK (gtk_main_quit), nullptr);
            gtk_widget_show_all (plug);

            fcntl (commandFd, F_SETFL, fcntl (commandFd, F_GETFL) | O_NONBLOCK);
            g_unix_fd_add (commandFd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), inputCallback, this);

            sendEvent ({ "WINDOW", std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))) });
        }

    private:
        int commandFd, eventFd;
        GtkWidget* plug = nullptr;
        WebKitWebView* view = nullptr;
        std::string inputBuffer;

        // What RESTORE shows: the last address asked for, or the error text that replaced it.
        std::string currentAddress;
        std::string currentErrorText;
        bool showingErrorText = false;

        // The load in progress is the error text page.
        bool loadingErrorText = false;

        // load-failed comes before the load's FINISHED event, which then must not count as success.
        bool currentLoadFailed = false;
        std::string errorTextToShow;

        //==============================================================================
        void sendEvent (const std::vector<std::string>& fields)
        {
            const auto line = WebViewProtocol::makeLine (fields);

            for (size_t written = 0; written < line.size();)
            {
                const auto n = write (eventFd, line.data() + written, line.size() - written);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                {
                    // Nobody is listening any more.
                    if (gtk_main_level() == 0)
                        _exit (0);

                    gtk_main_quit();
                    return;
                }

                written += (size_t) n;
            }
        }

        //==============================================================================
        static gboolean inputCallback (gint, GIOCondition, gpointer self)
        {
            return static_cast<Helper*> (self)->readInput() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        }

        bool readInput()
        {
            char chunk[65536];

            for (;;)
            {
                const auto n = read (commandFd, chunk, sizeof (chunk));

                if (n > 0)
                {
                    inputBuffer.append (chunk, (size_t) n);
                    continue;
                }

                if (n < 0 && errno == EINTR)
                    continue;

                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;

                gtk_main_quit(); // end of input: the editor has gone
                return false;
            }

            for (const auto& line : WebViewProtocol::takeCompleteLines (inputBuffer))
                handleCommand (WebViewProtocol::parseLine (line));

            return true;
        }

        void handleCommand (const std::vector<std::string>& fields)
        {
            const auto& name = fields[0];
            const auto argument = fields.size() > 1 ? fields[1] : std::string();

            if (name == "GOTO")
            {
                currentAddress = argument;
                showingErrorText = false;
                loadAddress (currentAddress);
            }
            else if (name == "BLANK")
            {
                loadAddress ("about:blank");
            }
            else if (name == "RESTORE")
            {
                if (showingErrorText)
                    loadErrorText();
                else if (! currentAddress.empty())
                    loadAddress (currentAddress);
            }
            else if (name == "EVAL")
            {
                webkit_web_view_evaluate_javascript (view, argument.c_str(), (gssize) argument.size(),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        }

        void loadAddress (const std::string& address)
        {
            loadingErrorText = false;
            errorTextToShow.clear();
            webkit_web_view_load_uri (view, address.c_str());
        }

        void loadErrorText()
        {
            loadingErrorText = true;
            errorTextToShow.clear();
            webkit_web_view_load_plain_text (view, currentErrorText.c_str());
        }

        //==============================================================================
        static void loadChangedCallback (WebKitWebView*, WebKitLoadEvent event, gpointer self)
        {
            static_cast<Helper*> (self)->loadChanged (event);
        }

        void loadChanged (WebKitLoadEvent event)
        {
            if (event == WEBKIT_LOAD_STARTED)
            {
                currentLoadFailed = false;
                return;
            }

            if (event != WEBKIT_LOAD_FINISHED)
                return;

            if (currentLoadFailed)
            {
                currentLoadFailed = false;

                // Start the error page only now that the failed load is over.
                if (! errorTextToShow.empty())
                {
                    currentErrorText = errorTextToShow;
                    showingErrorText = true;
                    loadErrorText();
                }

                return;
            }

            if (loadingErrorText)
                sendEvent ({ "ERROR_PAGE_LOADED", currentErrorText });
            else if (const auto* uri = webkit_web_view_get_uri (view))
                sendEvent ({ "LOADED", uri });
        }

        static gboolean loadFailedCallback (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer self)
        {
            static_cast<Helper*> (self)->loadFailed (failingUri != nullptr ? failingUri : "", error);
            return TRUE; // we show our own text page, not WebKit's error page
        }

        void loadFailed (const std::string& failingUri, const GError* error)
        {
            currentLoadFailed = true;

            // A load replaced by a newer one: nothing went wrong.
            if (g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
                return;

            errorTextToShow = error != nullptr && error->message != nullptr && *error->message != 0
                                ? error->message
                                : "The page could not be loaded.";

            sendEvent ({ "FAILED", failingUri, errorTextToShow });
        }
    };

    /** Moves a standard descriptor to a private close-on-exec one and points the standard one at
    /dev/null, so that WebKit's own child processes do not inherit the protocol channel and
    nothing a library prints can corrupt it. */
    int takeOverStandardDescriptor (int standardFd, int openFlags)
    {
        const auto privateFd = fcntl (standardFd, F_DUPFD_CLOEXEC, 3);
        const auto nullFd = open ("/dev/null", openFlags | O_CLOEXEC);

        if (nullFd >= 0)
        {
            dup2 (nullFd, standardFd);
            close (nullFd);
        }

        return privateFd;
    }

} // namespace

int main (int argc, char** argv)
{
    const auto commandFd = takeOverStandardDescriptor (STDIN_FILENO, O_RDONLY);
    const auto eventFd = takeOverStandardDescriptor (STDOUT_FILENO, O_WRONLY);

    if (commandFd < 0 || eventFd < 0)
        return 1;

    // A closed event channel shows up as a failed write, handled where it happens.
    signal (SIGPIPE, SIG_IGN);

    // The plug is embedded with XEmbed, which only exists on X11.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        std::fputs ("brindlewaver-webview: cannot open the X11 display\n", stderr);
        return 1;
    }

    Helper helper (commandFd, eventFd);
    gtk_main();
    return 0;
}
