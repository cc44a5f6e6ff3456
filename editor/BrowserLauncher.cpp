/*
 * Opens an address in the default browser. On Linux it spawns xdg-open directly, with the address
 * as its own argument. Elsewhere it uses JUCE's URL launcher.
 */
#include "BrowserLauncher.h"

#if JUCE_LINUX
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace BrowserLauncher
{
    bool open (const juce::String& address)
    {
#if JUCE_LINUX
        const char* opener = "xdg-open";
        auto argument = address.toStdString();
        char* const argv[] = { const_cast<char*> (opener), argument.data(), nullptr };

        pid_t child = 0;

        // posix_spawnp searches PATH. On failure no child exists, so there is nothing to reap.
        if (posix_spawnp (&child, opener, nullptr, nullptr, argv, environ) != 0)
            return false;

        // Reap the opener when it exits, without holding up the caller.
        return juce::Thread::launch ([child] { int status = 0; waitpid (child, &status, 0); });
#else
        return juce::URL (address).launchInDefaultBrowser();
#endif
    }
}
