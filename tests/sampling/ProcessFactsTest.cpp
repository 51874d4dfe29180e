/*
 * Checks what can be learned about a process from its pid, on real children, and then the naming
 * and parsing rules on fixed text. LiveChild kills and reaps its child when it leaves scope; two
 * tests fork by hand, because they need a child left unreaped or a chain of parents. A pid and its
 * start time together identify a process: a start read earlier is handed to stillRunning, which
 * must refuse an ended process or a later one with the same number. The last four tests need no
 * process and pass strings straight to the functions.
 */
#include "sampling/ProcessFacts.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>
#include <algorithm>
#include <ctime>
#include <fstream>

#include "LiveChild.hpp"
#include "TempHome.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;
using tolvar::test::LiveChild;
using tolvar::test::pythonPath;
using tolvar::test::TempDir;

namespace {

bool contains(const std::vector<pid_t>& list, pid_t pid) {
    return std::find(list.begin(), list.end(), pid) != list.end();
}

// The flush matters because output to a pipe is buffered: without it the line could stay in the
// child while the LiveChild constructor waits for it.
const char* waitingScript = "import sys, time\nprint('ready', flush=True)\ntime.sleep(600)\n";

}  // namespace

TEST(ProcessFacts, ReadsTheFactsOfALiveChildAndNothingOnceItHasEnded) {
    TempDir dir;
    std::string folder = dir / "work folder";
    dir.write("work folder/tool.py", waitingScript);
    const std::time_t before = std::time(nullptr);
    // The relative tool.py is found because the child changes to the work folder before it becomes
    // Python. The arguments include a space and an empty last entry, and B=x=y has a second equals
    // sign that must stay in the value.
    LiveChild child({pythonPath(), "-u", "tool.py", "serve", "arg with space", ""},
                    {"A=1", "SPACED=hello world", "EMPTY=", "B=x=y"}, folder, true);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(child.firstLine(), "ready");
    const pid_t pid = child.pid();

    EXPECT_EQ(commandLine(pid),
              (std::vector<std::string>{pythonPath(), "-u", "tool.py", "serve", "arg with space", ""}));
    EXPECT_EQ(processEnvironment(pid),
              (std::map<std::string, std::string>{{"A", "1"}, {"SPACED", "hello world"}, {"EMPTY", ""}, {"B", "x=y"}}));
    EXPECT_EQ(currentDirectory(pid), folder);
    EXPECT_EQ(parentPid(pid), getpid());
    auto start = processStart(pid);
    ASSERT_TRUE(start);
    // Whole seconds from the boot time and clock ticks: within a second of what we saw.
    EXPECT_GE(*start + 1, static_cast<std::uint64_t>(before));
    EXPECT_LE(*start, static_cast<std::uint64_t>(after) + 1);
    // A pid given twice yields one entry.
    EXPECT_EQ(withStarts({pid, pid}), (std::map<pid_t, std::uint64_t>{{pid, *start}}));
    // The -u option is skipped and one word after the script is kept, so "arg with space" is left
    // out.
    EXPECT_EQ(programName(pid), "python3 (tool.py serve)");
    EXPECT_EQ(processShortName(pid), "python3");
    EXPECT_FALSE(isAppProcess(pid));
    EXPECT_TRUE(stillRunning(pid, *start));
    EXPECT_FALSE(stillRunning(pid, *start + 1));  // same pid, another start: another process
    EXPECT_TRUE(contains(allPids(), pid));
    EXPECT_TRUE(contains(pids("python3"), pid));

    // stop() also reaps the child. Killed but not reaped, it would still have an entry in the
    // process table and the checks below could find it.
    child.stop();
    EXPECT_FALSE(contains(allPids(), pid));
    EXPECT_FALSE(contains(pids("python3"), pid));
    EXPECT_TRUE(commandLine(pid).empty());
    EXPECT_TRUE(processEnvironment(pid).empty());
    EXPECT_FALSE(currentDirectory(pid));
    EXPECT_FALSE(parentPid(pid));
    EXPECT_FALSE(processStart(pid));
    EXPECT_TRUE(withStarts({pid}).empty());
    EXPECT_FALSE(stillRunning(pid, *start));
    EXPECT_EQ(programName(pid), "");
    EXPECT_EQ(executablePath(pid), "");
    EXPECT_FALSE(isAppProcess(pid));
    EXPECT_FALSE(taskMemory(pid));
    EXPECT_FALSE(isListening(pid));
}

TEST(ProcessFacts, AZombieIsNoLongerRunning) {
    pid_t pid = fork();
    // _exit ends the copy at once, without running the exit handlers and buffered output it shares
    // with the test program.
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    // Not reaped yet: kill(pid, 0) still answers, but the program has ended.
    siginfo_t info{};
    // WEXITED waits until the child has ended, and WNOWAIT leaves it unreaped, so it is surely a
    // zombie during the checks below.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    // A zombie's start can still be read and matches, so stillRunning has to look at the process
    // state as well.
    auto start = processStart(pid);
    ASSERT_TRUE(start);
    EXPECT_FALSE(stillRunning(pid, *start));
    waitpid(pid, nullptr, 0);
}

TEST(ProcessFacts, APidTakenByAnotherProcessIsNotTheSameProcess) {
    // Hands the pid of an ended child to a new one (needs the right to set ns_last_pid).
    LiveChild first({"/usr/bin/sleep", "600"});
    const pid_t pid = first.pid();
    auto start = processStart(pid);
    ASSERT_TRUE(start);
    // The pid becomes free for another process once the first child has been reaped.
    first.stop();
    // The new process must start in a later second for its identity to differ; starts count
    // from the boot time on the boot clock.
    auto bootClockNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return *procfs::bootTime() + static_cast<std::uint64_t>(ts.tv_sec);
    };
    // bootClockNow dereferences the boot time, so it must be known to be readable before the loop
    // calls it.
    ASSERT_TRUE(procfs::bootTime());
    while (bootClockNow() <= *start) usleep(50'000);
    // Another process may start between the write and the child's start and take the pid, hence
    // the repeated attempts.
    for (int attempt = 0; attempt < 50; ++attempt) {
        {
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            if (!last) GTEST_SKIP() << "cannot choose the next pid here";
            // The kernel looks for a free pid upwards from this number, so pid - 1 makes pid the
            // next candidate. The enclosing block closes the stream, which writes the number out
            // before the child starts.
            last << (pid - 1);
        }
        LiveChild second({"/usr/bin/sleep", "600"});
        if (second.pid() != pid) continue;  // another process took it first
        auto newStart = processStart(pid);
        ASSERT_TRUE(newStart);
        EXPECT_NE(*newStart, *start);
        EXPECT_FALSE(stillRunning(pid, *start));
        EXPECT_TRUE(stillRunning(pid, *newStart));
        return;
    }
    GTEST_SKIP() << "the pid was never handed out again";
}

TEST(ProcessFacts, SeesAChildListeningOnLoopbackTCP) {
    // The first argument picks IPv4 or IPv6, the second whether to listen after binding. Port 0
    // lets the kernel pick a free port. "ready" is printed after listen(), so the socket is in its
    // final state when the test looks.
    const char* script =
        "import socket, sys, time\n"
        "six = sys.argv[1] == '6'\n"
        "s = socket.socket(socket.AF_INET6 if six else socket.AF_INET, socket.SOCK_STREAM)\n"
        "try:\n"
        "    s.bind(('::1' if six else '127.0.0.1', 0))\n"
        "except OSError:\n"
        "    print('unavailable', flush=True); time.sleep(600)\n"
        "if sys.argv[2] == 'listen': s.listen()\n"
        "print('ready', flush=True)\n"
        "time.sleep(600)\n";
    for (std::string family : {"4", "6"}) {
        LiveChild listening({pythonPath(), "-c", script, family, "listen"}, {}, {}, true);
        if (listening.firstLine() == "unavailable") {
            ASSERT_EQ(family, "6") << "loopback IPv4 must be available";
            continue;
        }
        ASSERT_EQ(listening.firstLine(), "ready");
        EXPECT_TRUE(isListening(listening.pid())) << "IPv" << family;

        // A socket that is bound but not listening must not count, which shows that an open TCP
        // socket with a port is not enough.
        LiveChild boundOnly({pythonPath(), "-c", script, family, "bind"}, {}, {}, true);
        ASSERT_EQ(boundOnly.firstLine(), "ready");
        EXPECT_FALSE(isListening(boundOnly.pid())) << "IPv" << family;
    }
    LiveChild plain({"/usr/bin/sleep", "600"});
    EXPECT_FALSE(isListening(plain.pid()));
}

TEST(ProcessFacts, ParentChainSkipsRepeatedNamesAndStopsAtDepth) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t top = fork();
    if (top == 0) {
        // zsh → zsh → leaf; each waits for its own child so the chain ends when the leaf does.
        prctl(PR_SET_NAME, "zsh");
        pid_t middle = fork();
        if (middle == 0) {
            prctl(PR_SET_NAME, "zsh");
            pid_t leaf = fork();
            if (leaf == 0) {
                prctl(PR_SET_NAME, "leaf");
                pid_t self = getpid();
                // The pid is sent after the leaf has renamed itself, so once the test has read it
                // the whole chain exists under its final names.
                if (write(fds[1], &self, sizeof self) != sizeof self) _exit(1);
                pause();
                _exit(0);
            }
            waitpid(leaf, nullptr, 0);
            _exit(0);
        }
        waitpid(middle, nullptr, 0);
        _exit(0);
    }
    // Without this the test would hold a write end itself, and the read below would wait forever
    // if the forked processes died before writing.
    close(fds[1]);
    pid_t leaf = 0;
    ASSERT_EQ(read(fds[0], &leaf, sizeof leaf), static_cast<ssize_t>(sizeof leaf));
    close(fds[0]);
    const std::string self = processShortName(getpid());
    EXPECT_EQ(parentChain(leaf, 1), "zsh");
    // The depth counts names kept, not steps taken: from the leaf the walk passes zsh, zsh and the
    // test program, but the repeated zsh uses up no place.
    EXPECT_EQ(parentChain(leaf, 2), "zsh \u2190 " + self);
    EXPECT_EQ(processShortName(leaf), "leaf");
    // Ending the leaf releases the middle process from its wait, and that releases the top. When
    // the top is reaped, the leaf is already gone from the table.
    kill(leaf, SIGKILL);
    waitpid(top, nullptr, 0);
    EXPECT_FALSE(parentChain(leaf, 3));
}

TEST(ProcessFacts, DisplayNames) {
    struct Case {
        std::string shortName, path;
        std::vector<std::string> args;
        std::string expected;
    };
    // These lengths sit on either side of the limit: a word of 19 characters after the script is
    // shown, one of 20 is dropped.
    const std::string word19(19, 'w'), word20(20, 'w');
    const std::string frameworkPython =
        "/Library/Frameworks/Python.framework/Versions/3.12/Resources/Python.app/Contents/MacOS/Python";
    // Rows to note: a script under node_modules is named by its package, __main__.py by its
    // folder, and the values of -W and -X are not taken for the script. A path or an option after
    // the script is not shown. A helper inside another app gets the outer app's name first, and an
    // empty short name falls back to the last part of the path.
    const std::vector<Case> cases{
        {"python3", "/usr/bin/python3", {"python3", "-m", "pip", "install", "x"}, "python3 (pip)"},
        {"python3", "/usr/bin/python3", {"python3", "-c", "print(1)"}, "python3 (inline script)"},
        {"python3", "/usr/bin/python3", {"python3", "-c"}, "python3"},
        {"python3", "/usr/bin/python3", {"python3", "-u", "tool.py"}, "python3 (tool.py)"},
        {"python3.12", frameworkPython, {"python3.12", "tool.py"}, "Python (tool.py)"},
        {"node",
         "/opt/homebrew/bin/node",
         {"node", "/usr/local/lib/node_modules/pkg/cli.js", "serve"},
         "node (pkg serve)"},
        {"node", "/opt/homebrew/bin/node", {"node", "--require", "./hook.js", "server.js"}, "node (server.js)"},
        {"node", "/opt/homebrew/bin/node", {"node", "server.js", "--port", "3000"}, "node (server.js)"},
        {"node", "/opt/homebrew/bin/node", {"node", "server.js", "/tmp/x"}, "node (server.js)"},
        {"node", "/opt/homebrew/bin/node", {"node", "server.js", word19}, "node (server.js " + word19 + ")"},
        {"node", "/opt/homebrew/bin/node", {"node", "server.js", word20}, "node (server.js)"},
        {"node", "/opt/homebrew/bin/node", {"node"}, "node"},
        {"bun", "/opt/homebrew/bin/bun", {"bun", "run", "dev"}, "bun (run dev)"},
        {"node", "/usr/bin/node", {"node", "", "-m"}, "node"},
        {"python3", "/usr/bin/python3", {"python3", "-W", "ignore", "-X", "dev", "app/__main__.py"}, "python3 (app)"},
        {"Editor Helper",
         "/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper",
         {"x"},
         "Editor (Editor Helper)"},
        {"Editor", "/Applications/Editor.app/Contents/MacOS/Editor", {"x"}, "Editor"},
        {"", "/usr/local/bin/tool", {"x"}, "tool"},
        {"", "", {}, ""},
        {"tool", "/opt/Thing.app", {}, "tool"},
    };
    for (const auto& c : cases) {
        bool asked = false;
        // The arguments are supplied through a callback, so the flag shows whether they were asked
        // for at all.
        auto name = programNameFrom(c.shortName, c.path, [&] {
            asked = true;
            return c.args;
        });
        EXPECT_EQ(name, c.expected) << c.shortName << " " << c.path;
        // Only interpreters have their argument list read.
        bool interpreter = c.expected.rfind("node", 0) == 0 || c.expected.rfind("python3", 0) == 0 ||
                           c.expected.rfind("Python", 0) == 0 || c.expected.rfind("bun", 0) == 0;
        EXPECT_EQ(asked, interpreter) << c.shortName;
    }
}

TEST(ProcessFacts, AppPaths) {
    EXPECT_TRUE(isAppPath("/Applications/Editor.app/Contents/MacOS/Editor"));
    // The path must lead to something inside the .app folder; the folder alone is not enough.
    EXPECT_FALSE(isAppPath("/Applications/Editor.app"));
    // A Python.app inside a Python framework is the interpreter, not an app, though its path has
    // the same shape.
    EXPECT_FALSE(
        isAppPath("/Library/Frameworks/Python.framework/Versions/3.12/Resources/Python.app/Contents/MacOS/Python"));
    EXPECT_FALSE(isAppPath("/x/Python3.framework/y/Python.app/z"));
    EXPECT_FALSE(isAppPath("/usr/bin/node"));
}

TEST(ProcessFacts, ArgumentAndEnvironmentBlocks) {
    using namespace std::string_literals;
    // Each zero byte ends one argument, so the empty one in the middle is kept and the last zero
    // adds none. The s suffix keeps the zeros, where a plain literal would stop at the first.
    EXPECT_EQ(parseCommandLine("a\0\0b\0"s), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(parseCommandLine("title rewritten"s), (std::vector<std::string>{"title rewritten"}));
    EXPECT_TRUE(parseCommandLine(""s).empty());
    // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, which is EF BF BD.
    EXPECT_EQ(parseCommandLine("bad\xff\0"s), (std::vector<std::string>{"bad\xEF\xBF\xBD"}));

    // B has no equals sign and is skipped, the later A replaces the first, and the empty entry
    // ends the block, so C is not read.
    EXPECT_EQ(parseEnvironment("A=1\0B\0A=2\0\0C=3\0"s), (std::map<std::string, std::string>{{"A", "2"}}));
    EXPECT_EQ(parseEnvironment("=x\0"s), (std::map<std::string, std::string>{{"", "x"}}));
    // An entry without its closing zero is dropped, unlike an argument, which is kept.
    EXPECT_EQ(parseEnvironment("A=1\0B=unterminated"s), (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST(ProcessFacts, ScriptNames) {
    // No value means there is no script to name, which differs from the empty name expected for
    // index.js below.
    EXPECT_FALSE(scriptName({"node"}));
    EXPECT_FALSE(scriptName({"python3", "-m"}));
    EXPECT_FALSE(scriptName({"python3", "-u", "--require"}));
    EXPECT_EQ(scriptName({"node", "index.js"}), "");  // an entry file with no folder names nothing
    // Here index.js has a folder, so "app" stands in for it and the next word follows.
    EXPECT_EQ(scriptName({"node", "/srv/app/index.js", "dev"}), "app dev");
}
