/*
 * Tests the lifetime of the web view's helper process and of the WebKit processes under it, both
 * through WebViewHelperProcess directly and through HelperProcessWebView. Descendants are found by
 * reading each process's parent from /proc and walking up the chain, and a process counts as ended
 * once its /proc entry is gone or it is a zombie. Helper events arrive on a descriptor as lines,
 * which are buffered and split with WebViewProtocol. The tests check that the helper quits cleanly
 * when its input closes, that destroying the view never blocks and leads to the helper being
 * reaped, and that a missing executable leaves a view that still accepts calls.
 */
#include "HelperProcessWebView.h"
#include "HelperReaper.h"
#include "WebViewHelperProcess.h"
#include "WebViewProtocol.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>

namespace
{
    /** Every process below the given one (WebKit's web and network processes, and whatever
        they start). */
    std::vector<pid_t> descendantsOf (pid_t ancestor)
    {
        // Parent pid of every process listed under /proc.
        std::map<pid_t, pid_t> parents;

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            // Non-numeric entries such as "self" give 0 and fail the pid > 0 test, and a process
            // that exits meanwhile gives an empty stat and is skipped. The text after the name
            // starts with a space, so the tokens are an empty one, the state and then the parent,
            // which is why index 2 is read.
            const auto pid = entry.getFileName().getIntValue();
            const auto stat = entry.getChildFile ("stat").loadFileAsString();

            // pid (name) state ppid ...; the name may hold spaces and brackets.
            if (pid > 0 && stat.isNotEmpty())
                parents[pid] = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "")[2].getIntValue();
        }

        std::vector<pid_t> result;

        // Walks up each process's parents until it meets the ancestor, pid 1, or a parent missing
        // from the map, which counts as 0. For example, if 100 started 200 and 200 started 300,
        // the walk for 300 visits 200 and then 100 and matches; the break lists each process at
        // most once, and the ancestor itself is never listed.
        for (const auto& [pid, parent] : parents)
            for (auto p = parent; p > 1; p = parents.count (p) != 0 ? parents[p] : 0)
                if (p == ancestor)
                {
                    result.push_back (pid);
                    break;
                }

        return result;
    }

    bool hasEnded (pid_t pid)
    {
        // The state is the first field after the name's closing bracket. "Z" marks a zombie, which
        // has ended but has not been reaped.
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    }

    bool allEnd (const std::vector<pid_t>& pids)
    {
        return GuiTestSupport::runMessageLoopUntil ([&pids] {
            return std::all_of (pids.begin(), pids.end(), hasEnded);
        });
    }

    /** Reads the helper's events until one with the given name arrives. */
    bool waitForEvent (WebViewHelperProcess& helper, const std::string& name)
    {
        std::string buffer;
        // A 20 s overall deadline; each poll waits at most 100 ms, so the deadline is checked at
        // least that often.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd pfd { helper.getDescriptor(), POLLIN, 0 };
            poll (&pfd, 1, 100);

            // A failed receive ends the wait at once, while a partial line stays in the buffer
            // until the next pass completes it.
            if (! helper.receive (buffer))
                return false;

            for (const auto& line : WebViewProtocol::takeCompleteLines (buffer))
                if (WebViewProtocol::parseLine (line)[0] == name)
                    return true;
        }

        return false;
    }

    juce::String writeTestPage()
    {
        // A new file on each call, returned as a file URL without parameters.
        const auto page = juce::File::createTempFile (".html");
        page.replaceWithText ("<html><body>web view process test</body></html>");
        return juce::URL (page).toString (false);
    }
}

TEST (WebViewProcess, HelperQuitsByItselfWhenItsInputEnds)
{
    WebViewHelperProcess helper (GuiTestSupport::getBuiltHelperExecutable());
    ASSERT_TRUE (helper.hasStarted());
    ASSERT_TRUE (waitForEvent (helper, "WINDOW"));

    // A loaded page makes WebKit start its web and network processes.
    ASSERT_TRUE (helper.send (WebViewProtocol::makeLine ({ "GOTO", writeTestPage().toStdString() })));
    ASSERT_TRUE (waitForEvent (helper, "LOADED"));
    const auto pid = helper.getProcessId();
    // Taken after LOADED, when WebKit's processes exist, and while the helper is still alive,
    // because only then are they its descendants.
    const auto webKitProcesses = descendantsOf (pid);
    EXPECT_FALSE (webKitProcesses.empty());

    // Closing its input is the only signal the helper gets to quit.
    helper.closeInput();

    int status = -1;
    // WNOHANG keeps each check from blocking, and the waitpid that succeeds reaps the helper and
    // yields the status that tells quitting apart from being killed.
    ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE (WIFEXITED (status)) << "the helper was killed instead of quitting";
    EXPECT_EQ (WEXITSTATUS (status), 0);

    std::string rest;
    // Once the helper has exited, receive must report that the output has ended.
    EXPECT_FALSE (helper.receive (rest)) << "the helper's output should have ended";
    EXPECT_TRUE (allEnd (webKitProcesses)) << "WebKit's processes outlived the helper";
}

TEST (WebViewProcess, ClosingTheViewEndsTheHelperAndWebKit)
{
    auto view = std::make_unique<HelperProcessWebView> (GuiTestSupport::getBuiltHelperExecutable());
    const auto pid = view->getHelperProcessId();
    ASSERT_GT (pid, 0);

    bool loaded = false;
    view->onPageLoaded = [&loaded] (const juce::String&) { loaded = true; };
    view->goToURL (writeTestPage());
    ASSERT_TRUE (GuiTestSupport::runMessageLoopUntil ([&] { return loaded; }));
    // Collected while the helper is still alive, for the same reason as in the test above.
    const auto webKitProcesses = descendantsOf (pid);

    // Destroying the view is the only step that ends the helper here.
    view.reset();

    // Reaped soon after, off this thread: no zombie, no stray process.
    EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([pid] { return kill (pid, 0) == -1 && errno == ESRCH; }));
    EXPECT_TRUE (allEnd (webKitProcesses)) << "WebKit's processes outlived the view";
}

TEST (WebViewProcess, ClosingTheViewNeverWaitsForAHelperThatDoesNotQuit)
{
    auto view = std::make_unique<HelperProcessWebView> (GuiTestSupport::getBuiltHelperExecutable());
    const auto pid = view->getHelperProcessId();
    ASSERT_GT (pid, 0);

    // A helper that cannot see the end of its input now, as one still starting GTK and WebKit.
    ASSERT_EQ (kill (pid, SIGSTOP), 0);
    view.reset();
    // kill with signal 0 succeeding means the stopped helper still exists, so reset returned
    // without waiting for it.
    EXPECT_EQ (kill (pid, 0), 0) << "the view waited for its helper to end";

    // Killed once its grace period is over, and reaped.
    EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([pid] { return kill (pid, 0) == -1 && errno == ESRCH; },
                                                      HelperReaper::gracePeriodMs + 10000));
}

TEST (WebViewProcess, MissingHelperLeavesAnEmptyViewThatAcceptsEverything)
{
    juce::Component window;
    window.setBounds (10, 10, 200, 100);

    // No executable exists at this path, so no helper starts and the process id is -1.
    HelperProcessWebView view (juce::File ("/nonexistent/brindlewaver-webview"));
    EXPECT_EQ (view.getHelperProcessId(), -1);

    view.setBounds (window.getLocalBounds());
    window.addAndMakeVisible (view);
    // Each call below would normally go to the helper; the test passes as long as none of them
    // crashes or hangs without one.
    view.goToURL ("http://127.0.0.1:9/");
    window.addToDesktop (0);
    window.setVisible (true);
    view.evaluateJavascript ("1 + 1");
    window.setVisible (false);
    // Lets queued messages run while the view is still on the desktop.
    GuiTestSupport::runMessageLoopFor (100);
    window.removeFromDesktop();
}
