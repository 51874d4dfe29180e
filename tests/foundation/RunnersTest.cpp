/*
 * Starts real, short-lived programs, many of them shell scripts written into a temporary folder,
 * and checks what the runners hand back: output, exit status or nothing. Scripts leave pids,
 * signals or arguments in files beside them, so that a test can look at the process after the call
 * has returned. Rules common to the three text runners go through one table of lambdas, in which
 * runForOutput stands apart because it keeps partial text where the other two give nothing. The
 * git tests mostly put a fake program in git's place for the length of a scope.
 */
#include "foundation/Runners.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "TempHome.hpp"
#include "foundation/Text.hpp"
#include "platform/ProgramLocator.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

// git in these tests reads no configuration but the repository's own.
const bool gitConfigIsolated = [] {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    // The value is there only so that the lambda runs during static initialization, before main
    // starts the first test.
    return true;
}();

// Gives a path with a slash in it, as the runners start no bare name such as "sh". The mode 0755
// lets the file be started directly through its first line.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    return dir.write(name, "#!/bin/sh\n" + body + "\n", 0755);
}

// A file that cannot be opened gives an empty text and no error, which readPid then turns into 0.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives 0 for a missing or empty file. Callers must refuse values up to 1 before using the result,
// because kill and waitpid take 0 and negative numbers for groups of processes.
pid_t readPid(const std::string& path) { return static_cast<pid_t>(std::atoi(readText(path).c_str())); }

// Gone for good: not our child any more (so not a zombie of ours) and not a live process.
void expectReaped(pid_t pid) {
    // With a pid of 0 the calls below would ask about this process's own group, so a pid that was
    // never written has to stop the check here.
    ASSERT_GT(pid, 1);
    int status;
    errno = 0;
    // ECHILD shows that the runner has already collected the child. A zombie would make waitpid
    // return its pid, and a child still running would make it return 0.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH is the one answer
    // that means it does not; EPERM would mean that it lives under another user.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A background process that a script started, ended by the test that caused it.
void endBackground(const std::string& pidFile) {
    // The script was this process's parent, not the test, so there is no waitpid here. The guard
    // keeps SIGKILL away from whole process groups when the pid file is missing.
    pid_t pid = readPid(pidFile);
    if (pid > 1) ::kill(pid, SIGKILL);
}

using Runner = std::function<std::optional<std::string>(const std::string&, double)>;

struct NamedRunner {
    const char* name;
    Runner run;
};

// Brings the three runners to one shape: path and limit in, text or nothing out. The status that
// runTool gives is dropped, so tests that use the table can compare only text.
const NamedRunner textRunners[] = {
    {"runTool",
     [](const std::string& p, double t) -> std::optional<std::string> {
         auto r = runTool(p, {}, std::nullopt, t);
         if (!r) return std::nullopt;
         return r->out;
     }},
    {"runProcess", [](const std::string& p, double t) { return runProcess(p, {}, t); }},
    {"runForOutput", [](const std::string& p, double t) { return runForOutput(p, {}, t); }},
};

}  // namespace

TEST(RunToolTest, ProgramThatCannotBeStartedGivesNothing) {
    TempDir dir;
    std::string notExecutable = dir.write("plain", "#!/bin/sh\necho hi\n", 0644);
    // "true" and "sh" would be found by a search of PATH and still give nothing, so no such search
    // takes place. A folder may have execute permission and yet cannot be run.
    for (const std::string& path :
         {dir / "missing", notExecutable, dir.path(), std::string("true"), std::string("sh"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(runTool(path, {}, std::nullopt, 10), std::nullopt);
        EXPECT_EQ(runProcess(path, {}, 10), std::nullopt);
        EXPECT_EQ(runForOutput(path, {}, 10), std::nullopt);
    }
}

TEST(RunToolTest, GivesOutputWithEveryExitStatus) {
    TempDir dir;
    // 128 and 255 are ordinary exit statuses here and are handed back as they are, not read as a
    // death by signal. The line on standard error must not turn up in the output.
    for (int status : {0, 1, 7, 128, 255}) {
        SCOPED_TRACE(status);
        auto p = script(dir, "exit" + std::to_string(status),
                        "printf 'line one\\nline two'\necho noise >&2\nexit " + std::to_string(status));
        EXPECT_EQ(runTool(p, {}, std::nullopt, 20), (ToolResult{"line one\nline two", status}));
    }
}

TEST(RunToolTest, ArgumentsArriveAsGivenWithoutAShell) {
    TempDir dir;
    auto p = script(dir, "args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    // The brackets mark where each argument begins and ends, so the empty one shows as [] and "two
    // words" stays one piece. A shell in between would have replaced $HOME and *.
    auto r = runTool(p, {"two words", "$HOME", "; echo injected", "", "*"}, std::nullopt, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "[two words][$HOME][; echo injected][][*]");
    // A C string ends at its first zero byte, so the child would see only "nul"; the call is
    // refused instead. The length 10 keeps the bytes after the zero in the std::string.
    EXPECT_EQ(runTool(p, {std::string("nul\0inside", 10)}, std::nullopt, 20), std::nullopt);
}

TEST(RunToolTest, ReadsOutputLargerThanThePipeHolds) {
    // The 3145745 bytes are far more than a pipe buffers by default. A runner that waited for the
    // exit before reading would hang, because head blocks on a full pipe. The zero bytes also show
    // that the length does not come from a C string.
    const size_t size = 3 * 1024 * 1024 + 17;
    auto r = runTool("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"}, std::nullopt, 60);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->out, std::string(size, '\0'));

    TempDir dir;
    auto p =
        script(dir, "big", "i=0\nwhile [ $i -lt 20000 ]; do echo \"row $i of the output\"; i=$((i+1)); done\nexit 3");
    auto text = runTool(p, {}, std::nullopt, 60);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 3);
    EXPECT_EQ(text->out.size(), test::shOut(p).size());
    EXPECT_TRUE(text->out.ends_with("row 19999 of the output\n"));
}

TEST(RunToolTest, GivenEnvironmentIsAllTheChildSees) {
    // B is given first, yet the child lists A first: the variables arrive sorted by name. EMPTY
    // must arrive as a variable with no text, not be left out.
    auto r = runTool("/usr/bin/env", {}, EnvironmentMap{{"B", "two words"}, {"A", "1"}, {"EMPTY", ""}}, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "A=1\nB=two words\nEMPTY=\n");
    // An empty map means a child with no variables at all, while nullopt hands on those of this
    // process.
    EXPECT_EQ(runTool("/usr/bin/env", {}, EnvironmentMap{}, 20), (ToolResult{"", 0}));
    // A name that would reach the child as another variable is refused.
    EXPECT_EQ(runTool("/usr/bin/env", {}, EnvironmentMap{{"A=B", "1"}}, 20), std::nullopt);
}

TEST(RunToolTest, WithoutEnvironmentTheChildInheritsTheProcesss) {
    ::setenv("TOLVAR_RUNNER_PROBE", "seen by the child", 1);
    auto r = runTool("/usr/bin/env", {}, std::nullopt, 20);
    ::unsetenv("TOLVAR_RUNNER_PROBE");
    // The variable is already gone from this process here, since a failed assertion leaves the
    // test early and would carry it into later tests.
    ASSERT_TRUE(r);
    EXPECT_NE(r->out.find("TOLVAR_RUNNER_PROBE=seen by the child\n"), std::string::npos);
}

TEST(RunToolTest, StandardInputIsTheNullDevice) {
    // cat would wait forever on an inherited terminal or pipe.
    EXPECT_EQ(runTool("/bin/cat", {}, std::nullopt, 20), (ToolResult{"", 0}));
}

TEST(RunToolTest, ProgramIgnoringSIGTERMIsKilledAndReaped) {
    TempDir dir;
    // The trap only records SIGTERM and the loop goes on, so it takes SIGKILL to end the script. A
    // shell runs a trap once its current command has ended, so the short sleep lets the mark
    // appear after about 0.1 seconds.
    auto p = script(dir, "stubborn",
                    "trap 'echo term >> \"" + (dir / "signals") +
                        "\"' TERM\n"
                        "echo $$ > \"" +
                        (dir / "pid") +
                        "\"\n"
                        "echo started\n"
                        "while :; do sleep 0.1; done");
    EXPECT_EQ(runTool(p, {}, std::nullopt, 1.5), std::nullopt);
    // SIGTERM came first and was shrugged off; the process is gone all the same.
    EXPECT_NE(readText(dir / "signals").find("term"), std::string::npos);
    expectReaped(readPid(dir / "pid"));
}

TEST(RunToolTest, EveryRunnerEndsAProgramAtItsLimitAndReapsIt) {
    TempDir dir;
    // exec puts sleep in the shell's place under the same pid, so the pid written before it is
    // that of the process the runner must end. Each run overwrites the file, so the check after a
    // run reads that run's pid.
    auto p = script(dir, "slow", "echo $$ > \"" + (dir / "pid") + "\"\necho partial\nexec sleep 60");
    for (const auto& runner : textRunners) {
        SCOPED_TRACE(runner.name);
        auto r = runner.run(p, 1.5);
        if (std::string(runner.name) == "runForOutput")
            EXPECT_EQ(r, "partial\n");
        else
            EXPECT_EQ(r, std::nullopt);
        expectReaped(readPid(dir / "pid"));
    }
}

TEST(RunToolTest, LimitOfZeroOrLessEndsTheProgramAtOnce) {
    // NaN compares false with every number, so a plain test for "zero or less" would miss it; it
    // must end the program as 0 and -1 do.
    for (double limit : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(runTool("/bin/echo", {"hi"}, std::nullopt, limit), std::nullopt);
        EXPECT_EQ(runProcess("/bin/echo", {"hi"}, limit), std::nullopt);
        // The program was started, so the answer is an empty text and not nothing. sleep prints
        // nothing, which keeps the result the same however far it got.
        EXPECT_EQ(runForOutput("/bin/sleep", {"60"}, limit), "");
    }
}

TEST(RunToolTest, DeathBySignalGivesNothingButRunForOutputKeepsTheText) {
    TempDir dir;
    for (const char* sig : {"KILL", "USR1", "TERM", "ALRM"}) {
        SCOPED_TRACE(sig);
        // $$ is the shell itself, so the signal ends the program before "after" is printed.
        // runTool gives nothing here, not a made-up status such as the 137 a shell reports for
        // SIGKILL.
        auto p = script(dir, std::string("die") + sig, std::string("echo before\nkill -") + sig + " $$\necho after");
        EXPECT_EQ(runTool(p, {}, std::nullopt, 20), std::nullopt);
        EXPECT_EQ(runProcess(p, {}, 20), std::nullopt);
        EXPECT_EQ(runForOutput(p, {}, 20), "before\n");
    }
}

TEST(RunToolTest, DescendantHoldingTheOutputOpenDoesNotHoldTheCall) {
    TempDir dir;
    // The program exits at once; its background child keeps the pipe open far past the limit.
    // Waiting for the end of the output would run into the limit and give nothing.
    auto p = script(dir, "leaves-child", "sleep 120 &\necho $! > \"" + (dir / "bg") + "\"\necho done");
    for (const auto& runner : textRunners) {
        SCOPED_TRACE(runner.name);
        EXPECT_EQ(runner.run(p, 15), "done\n");
        // The sleep must be ended before the next runner starts, because that run writes its own
        // pid over this one.
        endBackground(dir / "bg");
    }

    // The program itself outruns the limit and so does its background child: the call still ends.
    auto q = script(dir, "both-stay", "sleep 120 &\necho $! > \"" + (dir / "bg") + "\"\necho partial\nexec sleep 120");
    for (const auto& runner : textRunners) {
        SCOPED_TRACE(runner.name);
        // The background sleep has a pid of its own and holds a copy of the pipe, so the death of
        // the program alone brings no end of output.
        auto r = runner.run(q, 1.5);
        endBackground(dir / "bg");
        if (std::string(runner.name) == "runForOutput")
            EXPECT_EQ(r, "partial\n");
        else
            EXPECT_EQ(r, std::nullopt);
    }
}

TEST(RunToolTest, ChildInheritsNoDescriptorOfThisProcess) {
    TempDir dir;
    std::string marker = dir.write("leak-marker", "x");
    // Descriptors opened the careless way, without close-on-exec, at low and high numbers.
    int plain = ::open(marker.c_str(), O_RDONLY);
    // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so a runner
    // that closed only the first few descriptors would be caught.
    int high = ::fcntl(plain, F_DUPFD, 200);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(high, 200);

    // ls lists the descriptors of the shell that the runner started, as the shell got them.
    auto listing = script(dir, "fds", "ls -l /proc/$$/fd");
    for (const auto& runner : textRunners) {
        SCOPED_TRACE(runner.name);
        auto out = runner.run(listing, 20);
        ASSERT_TRUE(out);
        int seen = 0;
        for (const auto& line : splitLines(*out)) {
            // A row ends like "12:00 1 -> pipe:[345]": the last blank before the arrow starts the
            // number, here 1, and the target begins four characters after the arrow's position.
            // The "total" row has no arrow and is skipped.
            auto arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            SCOPED_TRACE(line);
            ++seen;
            int fd = std::atoi(line.substr(line.rfind(' ', arrow - 1) + 1).c_str());
            std::string target = line.substr(arrow + 4);
            EXPECT_EQ(target.find("leak-marker"), std::string::npos);
            // Standard input is held to the null device for runTool only; for the other two just
            // the leak check above applies to it.
            if (fd == 0 && std::string(runner.name) == "runTool") {
                EXPECT_EQ(target, "/dev/null");
            } else if (fd == 1) {
                EXPECT_TRUE(target.starts_with("pipe:"));
            } else if (fd == 2) {
                EXPECT_EQ(target, "/dev/null");
            } else if (fd > 2) {
                EXPECT_EQ(target, listing) << "only the script the shell reads";
            }
        }
        // Without this a listing in which no row was recognised would pass. Three is the number of
        // standard descriptors.
        EXPECT_GE(seen, 3);
    }
    ::close(plain);
    ::close(high);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(RunProcessTest, TextOnlyOnStatusZero) {
    TempDir dir;
    // Success without output gives an empty text, which is a different answer from nothing.
    EXPECT_EQ(runProcess(script(dir, "quiet", "exit 0"), {}, 20), "");
    EXPECT_EQ(runProcess(script(dir, "fails", "echo some; exit 1"), {}, 20), std::nullopt);
    EXPECT_EQ(runProcess(script(dir, "ok", "echo some; echo err >&2"), {}, 20), "some\n");
    // Bytes that are no UTF-8 are replaced, never a reason to give nothing.
    EXPECT_EQ(runProcess(script(dir, "bad-utf8", "printf '\\377ok\\n'"), {}, 20), "\xEF\xBF\xBDok\n");
}

TEST(RunForOutputTest, TextWhateverTheStatus) {
    TempDir dir;
    EXPECT_EQ(runForOutput(script(dir, "fails", "echo printed; exit 1"), {}, 20), "printed\n");
    EXPECT_EQ(runForOutput(script(dir, "quiet", "exit 4"), {}, 20), "");
    EXPECT_EQ(runForOutput("/bin/echo", {"a", "b"}, 20), "a b\n");
}

// A new object is made for each test, so the folder, the args file and the counter start afresh.
class RunGitTest : public ::testing::Test {
protected:
    TempDir dir;
    // The fake prints its arguments one per line, then what the case asks for.
    std::string fakeGit(const std::string& tail) {
        // The counter gives each fake its own file name. Arguments are appended, so after several
        // runs the args file holds those of all of them, and only a test with a single call can
        // compare it whole.
        return script(dir, "git-" + std::to_string(++count),
                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + (dir / "args") + "\"; done\n" + tail);
    }
    int count = 0;
};

TEST_F(RunGitTest, TrimsTheAnswerOnStatusZeroOnly) {
    // Blanks and line breaks go from the two ends only, so the break between "two" and "lines"
    // stays. Status 128 gives nothing although "main" was printed.
    struct Case {
        const char* tail;
        std::optional<std::string> expected;
    } cases[] = {
        {"printf '  main\\n\\n'; exit 0", "main"},
        {"printf 'main\\n'; exit 128", std::nullopt},
        {"exit 0", ""},
        {"printf ' two\\nlines \\n'", "two\nlines"},
        {"kill -KILL $$", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        ScopedProgramOverride git("git", fakeGit(c.tail));
        EXPECT_EQ(runGit("/some/folder", {"rev-parse", "--abbrev-ref", "HEAD"}, 20), c.expected);
    }
}

TEST_F(RunGitTest, RunsInTheFolderWithLocksAndPromptsOff) {
    ::setenv("GIT_OPTIONAL_LOCKS", "1", 1);
    ::setenv("GIT_TERMINAL_PROMPT", "1", 1);
    // The fake prints its environment as the answer. Both variables stand at 1 in this process, so
    // a runner that only filled in missing ones would fail.
    ScopedProgramOverride git("git", fakeGit("env"));
    auto out = runGit("/some folder", {"status", "--porcelain"}, 20);
    ::unsetenv("GIT_OPTIONAL_LOCKS");
    ::unsetenv("GIT_TERMINAL_PROMPT");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("GIT_OPTIONAL_LOCKS=0\n"), std::string::npos);
    EXPECT_NE(out->find("GIT_TERMINAL_PROMPT=0\n"), std::string::npos);
    // An environment can hold one name twice, so finding the 0 does not yet prove that the
    // inherited 1 is gone.
    EXPECT_EQ(out->find("GIT_OPTIONAL_LOCKS=1"), std::string::npos);
    // The folder reaches git through -C as one argument, blank included, so it need not exist for
    // this test.
    EXPECT_EQ(readText(dir / "args"), "-C\n/some folder\nstatus\n--porcelain\n");
}

TEST_F(RunGitTest, NoGitGivesNothing) {
    ScopedProgramOverride git("git", std::nullopt);
    EXPECT_EQ(runGit(dir.path(), {"status"}, 20), std::nullopt);
}

TEST_F(RunGitTest, RealGitInARealRepository) {
    ASSERT_TRUE(gitProgram());
    std::string repo = dir / "repo";
    // The branch is named because git's default depends on its version and settings. The user is
    // set in the repository since the global configuration is off, and HEAD has no commit to name
    // until the first one is made.
    ASSERT_EQ(test::sh("git init -q -b main '" + repo + "' && cd '" + repo +
                       "' && git config user.name Tester && "
                       "git config user.email tester@example.invalid && git commit -q --allow-empty -m first"),
              0);
    EXPECT_EQ(runGit(repo, {"rev-parse", "--abbrev-ref", "HEAD"}, 60), "main");
    EXPECT_EQ(runGit(repo, {"status", "--porcelain"}, 60), "");
    // Not a repository: git exits 128.
    std::string plain = dir / "plain";
    ASSERT_EQ(test::sh("mkdir '" + plain + "'"), 0);
    // git also looks in the parent folders, so this holds only while the temporary folder lies in
    // no repository.
    EXPECT_EQ(runGit(plain, {"rev-parse", "HEAD"}, 60), std::nullopt);
}
