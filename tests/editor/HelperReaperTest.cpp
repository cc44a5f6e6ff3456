// The reaper that ends web view helpers after their views let them go, with real child processes
// that never quit by themselves.

#include "HelperReaper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
    /** A child that ignores the end of its input, as a helper still starting GTK would. */
    pid_t startStubbornChild()
    {
        pid_t pid = -1;
        char program[] = "sleep";
        char duration[] = "600";
        char* const argv[] = { program, duration, nullptr };
        return posix_spawnp (&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
    }

    /** Gone for good: ended and reaped (a zombie still answers to kill). */
    bool isGone (pid_t pid)
    {
        return kill (pid, 0) == -1 && errno == ESRCH;
    }

    struct Held
    {
        const char* how;
        bool withProcessFd;
    };

    class HelperReaperTest : public testing::TestWithParam<Held>
    {
    protected:
        int processFdOf (pid_t pid) const { return GetParam().withProcessFd ? HelperReaper::openProcessFd (pid) : -1; }
    };

    TEST_P (HelperReaperTest, TakesAHelperOverAtOnceAndKillsAndReapsItAfterTheGracePeriod)
    {
        HelperReaper reaper;
        const auto pid = startStubbornChild();
        ASSERT_GT (pid, 0);

        reaper.endAndReap (pid, processFdOf (pid));
        EXPECT_FALSE (isGone (pid)) << "it had its grace period";

        const auto deadline = juce::Time::getMillisecondCounter() + HelperReaper::gracePeriodMs + 10000;

        // The reaper lets go of a helper just after reaping it.
        while ((! isGone (pid) || reaper.getNumWaiting() > 0) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);

        EXPECT_TRUE (isGone (pid));
        EXPECT_EQ (reaper.getNumWaiting(), 0u);
    }

    TEST_P (HelperReaperTest, ItsEndKillsAndReapsEveryHelperItStillWaitsFor)
    {
        auto reaper = std::make_unique<HelperReaper>();
        std::vector<pid_t> helpers;

        for (int i = 0; i < 3; ++i)
        {
            helpers.push_back (startStubbornChild());
            ASSERT_GT (helpers.back(), 0);
            reaper->endAndReap (helpers.back(), processFdOf (helpers.back()));
        }

        EXPECT_EQ (reaper->getNumWaiting(), helpers.size());

        // As when the process exits or the plug-in's binary is unloaded.
        reaper.reset();

        for (auto pid : helpers)
            EXPECT_TRUE (isGone (pid)) << pid;
    }

    TEST_P (HelperReaperTest, AHelperReapedElsewhereIsLeftAlone)
    {
        HelperReaper reaper;
        const auto pid = startStubbornChild();
        ASSERT_GT (pid, 0);
        const auto processFd = processFdOf (pid);

        // A host that reaps every child itself gets there first.
        kill (pid, SIGKILL);
        ASSERT_EQ (waitpid (pid, nullptr, 0), pid);

        reaper.endAndReap (pid, processFd);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (reaper.getNumWaiting() > 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);

        EXPECT_EQ (reaper.getNumWaiting(), 0u);
    }

    INSTANTIATE_TEST_SUITE_P (HelperReaper, HelperReaperTest,
                              testing::Values (Held { "ByProcessDescriptor", true }, Held { "ByProcessId", false }),
                              [] (const testing::TestParamInfo<Held>& info) { return std::string (info.param.how); });
}
