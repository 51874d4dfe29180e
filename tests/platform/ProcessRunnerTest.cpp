/*
 * Starts small programs through ProcessRunner and checks the end, status, pid and output in each
 * Outcome. Most tests write a shell script into a temporary folder or use a standard tool, run it
 * under a limit in seconds and compare the result. The signal and input tests first change state
 * that a child inherits, such as the signal mask, a signal's disposition or descriptor 0, and put
 * it back afterwards because other tests share this process.
 */
#include "platform/ProcessRunner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

// The default cap is 256 shifted left by 20, which is 268435456 bytes, so tests that give no cap
// are not stopped by their small output.
ProcessRunner::Outcome run(const std::string& program, std::vector<std::string> arguments, double timeout,
                           size_t cap = size_t(256) << 20) {
    ProcessRunner::Request r;
    r.program = program;
    r.arguments = std::move(arguments);
    r.timeout = timeout;
    r.maxOutputBytes = cap;
    return ProcessRunner::run(r);
}

// Runs `body` with `signal` blocked or ignored in this thread, as the helper keeps SIGTERM, and
// puts the earlier state back.
template <class F>
void withSignalBlocked(int signal, F&& body) {
    // A blocked signal mask is inherited across fork and exec, so a child would start with the
    // signal blocked unless the runner resets it.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    body();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

template <class F>
void withSignalIgnored(int signal, F&& body) {
    struct sigaction ignore {
    }, old{};
    // An ignored signal stays ignored across exec, unlike a caught one, which goes back to the
    // default. That is why this case is set up with SIG_IGN and not with a handler.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(signal, &ignore, &old);
    body();
    sigaction(signal, &old, nullptr);
}

}  // namespace

TEST(ProcessRunnerTest, ReportsHowTheProgramEnded) {
    TempDir dir;
    auto exits = dir.write("exits", "#!/bin/sh\necho out\nexit 9\n", 0755);
    // $$ is the shell's own pid, so the shell itself dies by the signal and status carries the
    // signal number instead of an exit code.
    auto dies = dir.write("dies", "#!/bin/sh\nkill -USR2 $$\n", 0755);

    auto a = run(exits, {}, 20);
    EXPECT_EQ(a.end, ProcessRunner::End::exited);
    EXPECT_EQ(a.status, 9);
    EXPECT_EQ(a.output, "out\n");
    EXPECT_GT(a.pid, 1);

    auto b = run(dies, {}, 20);
    EXPECT_EQ(b.end, ProcessRunner::End::signalled);
    EXPECT_EQ(b.status, SIGUSR2);

    auto c = run(dir / "missing", {}, 20);
    EXPECT_EQ(c.end, ProcessRunner::End::notStarted);
    EXPECT_EQ(c.pid, 0);
}

// The helper blocks SIGTERM in every thread and a shell may have started it with signals ignored;
// neither may make the programs it starts immune to being ended at their limit.
TEST(ProcessRunnerTest, ChildGetsSIGTERMAtTheLimitWhateverThisProcessDoesWithIt) {
    auto check = [] {
        auto o = run("/bin/sleep", {"60"}, 0.3);
        EXPECT_EQ(o.end, ProcessRunner::End::timedOut);
        EXPECT_EQ(o.status, SIGTERM) << "ended by SIGTERM, not by the SIGKILL that follows";
    };
    {
        SCOPED_TRACE("blocked");
        withSignalBlocked(SIGTERM, check);
    }
    {
        SCOPED_TRACE("ignored");
        withSignalIgnored(SIGTERM, check);
    }
}

TEST(ProcessRunnerTest, IgnoringSIGTERMEndsInSIGKILL) {
    TempDir dir;
    // The empty trap makes the shell ignore TERM, and the sleeps it starts inherit that, so the
    // loop goes on past the first signal.
    auto stubborn = dir.write("stubborn", "#!/bin/sh\ntrap '' TERM\necho ready\nwhile :; do sleep 0.1; done\n", 0755);
    ProcessRunner::Request r;
    r.program = stubborn;
    // The limit must leave the shell time to set its trap and print, or SIGTERM would end it
    // first.
    r.timeout = 1.5;
    r.killAfter = 0.3;
    auto o = ProcessRunner::run(r);
    EXPECT_EQ(o.end, ProcessRunner::End::timedOut);
    EXPECT_EQ(o.status, SIGKILL);
    EXPECT_EQ(o.output, "ready\n");
}

TEST(ProcessRunnerTest, OutputPastItsCapEndsTheProgram) {
    auto o = run("/usr/bin/head", {"-c", "5000000", "/dev/zero"}, 60, 100000);
    EXPECT_EQ(o.end, ProcessRunner::End::outputTooLarge);
    // The program offers 5000000 bytes, but exactly the first 100000 are kept.
    EXPECT_EQ(o.output.size(), 100000u);

    // Output that just reaches the cap is not too large: 100000 bytes against a cap of 100000 ends
    // as a normal exit.
    auto fits = run("/usr/bin/head", {"-c", "100000", "/dev/zero"}, 60, 100000);
    EXPECT_EQ(fits.end, ProcessRunner::End::exited);
    EXPECT_EQ(fits.output.size(), 100000u);
}

TEST(ProcessRunnerTest, InheritedInputReachesTheChild) {
    TempDir dir;
    auto file = dir.write("input", "from the caller\n");
    // Descriptor 0 belongs to the whole test process, so it is saved here and restored before the
    // expectations.
    int saved = ::dup(0);
    int in = ::open(file.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::close(in);

    ProcessRunner::Request r;
    r.program = "/bin/cat";
    r.timeout = 20;
    r.input = ProcessRunner::Input::inherited;
    auto inherited = ProcessRunner::run(r);
    r.input = ProcessRunner::Input::nullDevice;
    auto nullInput = ProcessRunner::run(r);

    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(inherited.output, "from the caller\n");
    EXPECT_EQ(nullInput.output, "");
}

TEST(ProcessRunnerTest, AGivenDescriptorIsTheChildsInputAndStaysTheCallers) {
    TempDir dir;
    auto file = dir.write("input", "a file handed over open\n");
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ProcessRunner::Request r;
    r.program = "/bin/cat";
    r.timeout = 20;
    r.inputFd = fd;
    EXPECT_EQ(ProcessRunner::run(r).output, "a file handed over open\n");
    // F_GETFD gives -1 for a closed descriptor, so this also shows that the close-on-exec flag was
    // left as it was.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open here
    ::close(fd);
}

TEST(ProcessRunnerTest, CurrentEnvironmentHasTheProcesssVariables) {
    ::setenv("TOLVAR_ENV_PROBE", "a=b c", 1);
    // The variable is removed before the check, so the map must hold its own copy of the value.
    auto env = ProcessRunner::currentEnvironment();
    ::unsetenv("TOLVAR_ENV_PROBE");
    EXPECT_EQ(env["TOLVAR_ENV_PROBE"], "a=b c");
}
