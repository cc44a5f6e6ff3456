/*
 * Tests CompileCheck::run, which compiles Csound code in a separate checker process and returns
 * whether it passed, together with a log. Broken code that crashes, never finishes or writes too
 * much must fail with Csound's messages and a line saying why, and the working folder under TMPDIR
 * must be removed. Good code passes and its log carries the engine's messages. A time limit stops
 * code that never finishes and any program it starts, the verdict survives a host that ignores
 * SIGCHLD, and a missing checker fails without compiling.
 */
#include "CompileCheck.h"
#include "CsoundEngine.h"
#include "engine/TestCsds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>

namespace
{
    juce::String withScore (const juce::String& score)
    {
        // A silent stereo instrument with a 32-sample control period, so only the score decides
        // the outcome.
        return testcsd::make (testcsd::header (32, 2), "outs a(0), a(0)", score);
    }

    juce::String withGlobalCode (const juce::String& code)
    {
        // The code goes after the header at global level, so it runs while the orchestra compiles.
        return testcsd::make (testcsd::header (32, 2) + "\n" + code, "outs a(0), a(0)");
    }

    /** Points TMPDIR, where the checker's working folders go, at a folder of the test's own, so
        that tests running beside it do not show there. */
    class PrivateTemporaryFolder
    {
    public:
        PrivateTemporaryFolder()
        {
            // Keeps any earlier TMPDIR so the destructor can put it back, or unset the variable if
            // there was none.
            if (const auto* old = std::getenv ("TMPDIR"))
                previous = old;

            // createTempFile only picks an unused name; creating a directory there makes it the
            // private folder, and setenv's last argument replaces any existing value.
            folder.createDirectory();
            ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~PrivateTemporaryFolder()
        {
            if (previous.has_value())
                ::setenv ("TMPDIR", previous->c_str(), 1);
            else
                ::unsetenv ("TMPDIR");

            // Deleted only after TMPDIR has been restored.
            folder.deleteRecursively();
        }

        int countEntries() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    private:
        // Initialised before the constructor body runs, so the name exists when the constructor
        // creates the folder.
        juce::File folder = juce::File::createTempFile ("compile-check");
        std::optional<std::string> previous;
    };

    struct BrokenCase
    {
        const char* name;
        juce::String code;
        const char* expectedInLog;
    };

    // Makes gtest print a case by its name instead of its bytes.
    void PrintTo (const BrokenCase& c, std::ostream* os) { *os << c.name; }

    class CompileCheckOfBrokenCode : public testing::TestWithParam<BrokenCase>
    {};

    // Each of these takes a process that compiles it in-process down, or never lets it go.
    TEST_P (CompileCheckOfBrokenCode, FailsWithCsoundsMessagesAndALineOfOurs)
    {
        const auto& [name, code, expectedInLog] = GetParam();
        // Created before run, so the checker's folders land in it, and counting its entries
        // afterwards shows whether they were removed.
        const PrivateTemporaryFolder temporary;

        const auto result = CompileCheck::run (code, 48000.0, 512);

        EXPECT_FALSE (result.passed);
        EXPECT_NE (result.log.find (expectedInLog), std::string::npos) << result.log;
        EXPECT_EQ (temporary.countEntries(), 0) << "the working folder is removed";
    }

    // The unclosed repeat is listed twice so that both the crash line and Csound's own message are
    // checked; tests are named by index because the case names repeat.
    INSTANTIATE_TEST_SUITE_P (
        Engine, CompileCheckOfBrokenCode,
        testing::Values (
            BrokenCase { "unclosed repeat", withScore ("i 1 0 {"), "Csound crashed while compiling or starting the code" },
            BrokenCase { "unclosed repeat", withScore ("i 1 0 {"), "invalid repeat count" },
            BrokenCase { "missing include", withScore ("#include \"nosuchfile.sco\"\ni 1 0 1"), "nosuchfile.sco" },
            BrokenCase { "division by zero", withGlobalCode ("ifail = 1/0"), "Csound crashed" },
            BrokenCase { "endless file", testcsd::passThrough (32).replace ("</CsoundSynthesizer>", "<CsFile filename=\"big.txt\">\nhello\n</CsoundSynthesizer>"),
                         "wrote a file larger than 64 MB" },
            BrokenCase { "ordinary error", withGlobalCode ("a1 nosuchopcode"), "nosuchopcode" }),
        [] (const testing::TestParamInfo<BrokenCase>& p) { return "case" + std::to_string (p.index); });

    TEST (CompileCheck, CodeThatNeverFinishesCompilingIsStoppedAtTheTimeLimit)
    {
        // ii only grows from 0, so the loop condition always holds and compiling never ends.
        const auto endless = withGlobalCode ("ii = 0\nwhile ii >= 0 do\nii += 1\nod");

        // The last argument is the limit in seconds, which matches the "1 s" expected in the log.
        const auto result = CompileCheck::run (endless, 48000.0, 512, 1);

        EXPECT_FALSE (result.passed);
        EXPECT_NE (result.log.find ("the code did not finish compiling in 1 s"), std::string::npos) << result.log;
    }

    TEST (CompileCheck, ProgramsThatTheCodeStartsEndWithItsTimeLimit)
    {
        // The program holds the checker's output open and waits far longer than the limit.
        const auto waiting = withGlobalCode ("ires system_i 1, \"sleep 60\"");
        const auto started = juce::Time::getMillisecondCounterHiRes();

        const auto result = CompileCheck::run (waiting, 48000.0, 512, 1);

        EXPECT_FALSE (result.passed);
        EXPECT_NE (result.log.find ("did not finish compiling in 1 s"), std::string::npos) << result.log;
        // The whole run must end within 30 s, well before the 60 s sleep would.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 30000.0) << "the wait does not last as long as the program";
    }

    TEST (CompileCheck, GoodCodePassesWithTheMessagesOfTheEngine)
    {
        const auto code = testcsd::passThrough (32);
        CsoundEngine engine (44100.0);
        // The same code first compiles in an in-process engine, so a failed check below comes from
        // the checker.
        ASSERT_TRUE (engine.compileAndStart (code));

        const auto result = CompileCheck::run (code, 44100.0, 256);

        EXPECT_TRUE (result.passed) << result.log;
        // The rate in the log is the 44100 passed to run.
        EXPECT_NE (result.log.find ("sr = 44100"), std::string::npos) << result.log;
        EXPECT_NE (result.log.find ("ksmps = 32"), std::string::npos) << result.log;
    }

    TEST (CompileCheck, AHostThatReapsChildProcessesItselfStillGetsTheVerdict)
    {
        // Such a host never lets the check see the checker's exit status.
        struct sigaction ignore
        {
        }, previous {};
        // Ignoring SIGCHLD makes the system reap children on its own, so waiting for the checker
        // yields no exit status and the verdict must reach the check some other way.
        ignore.sa_handler = SIG_IGN;
        sigemptyset (&ignore.sa_mask);
        ASSERT_EQ (sigaction (SIGCHLD, &ignore, &previous), 0);

        const auto good = CompileCheck::run (testcsd::passThrough (32), 48000.0, 512);
        const auto bad = CompileCheck::run (withGlobalCode ("a1 nosuchopcode"), 48000.0, 512);
        const auto crashing = CompileCheck::run (withScore ("i 1 0 {"), 48000.0, 512);

        // Restored right after the three runs, so later tests get the usual SIGCHLD handling.
        sigaction (SIGCHLD, &previous, nullptr);

        EXPECT_TRUE (good.passed) << good.log;
        EXPECT_FALSE (bad.passed);
        EXPECT_NE (bad.log.find ("nosuchopcode"), std::string::npos) << bad.log;
        // The marker that carries the verdict must not show up in the returned log.
        EXPECT_EQ (bad.log.find (CompileCheck::verdictMark), std::string::npos) << "the verdict is no message";
        EXPECT_FALSE (crashing.passed);
        // Without an exit status, a crash is reported as Csound ending while compiling.
        EXPECT_NE (crashing.log.find ("Csound ended while compiling"), std::string::npos) << crashing.log;
    }

    TEST (CompileCheck, CodeWithAControlPeriodOfOneFramePasses)
    {
        // A control period of one frame, checked against 512-sample blocks.
        const auto result = CompileCheck::run (testcsd::passThrough (1), 48000.0, 512);

        EXPECT_TRUE (result.passed) << result.log;
        EXPECT_NE (result.log.find ("ksmps = 1"), std::string::npos) << result.log;
    }

    TEST (CompileCheck, WithoutTheCheckerNoCodeIsCompiled)
    {
        const auto missing = juce::File::getCurrentWorkingDirectory().getChildFile ("no-such-dir/brindlewaver-csound-check");

        // This overload takes the checker's path first, with a 10 s limit last.
        const auto result = CompileCheck::run (missing, testcsd::passThrough (32), 48000.0, 512, 10);

        EXPECT_FALSE (result.passed);
        EXPECT_NE (result.log.find ("is missing"), std::string::npos) << result.log;
        // The log names the full path of the missing checker.
        EXPECT_NE (result.log.find (missing.getFullPathName().toStdString()), std::string::npos) << result.log;
    }
}
