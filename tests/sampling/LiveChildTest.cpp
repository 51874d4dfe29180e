// The test fixtures that start real children: a child that cannot become its program ends the
// test at once with the reason, instead of leaving it to wait on a process that never ran.
#include "LiveChild.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "platform/ProcFS.hpp"

using tolvar::test::ChildProcess;
using tolvar::test::LiveChild;
using tolvar::test::TempDir;

namespace {

// The message of what starting threw; empty when it did not throw.
template <class Start>
std::string failureOf(Start start) {
    try {
        start();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(LiveChild, AProgramThatCannotRunFailsTheStartWithTheReason) {
    TempDir dir;
    const std::string missing = dir / "no-such-program";
    const std::string notExecutable = dir.write("plain", "#!/bin/sh\nsleep 600\n", 0644);
    struct Case {
        const char* what;
        std::function<void()> start;
        std::string expected;
    };
    const Case cases[] = {
        {"missing, waiting for a line", [&] { LiveChild c({missing}, {}, {}, true); },
         "could not start " + missing + ": No such file or directory"},
        {"missing, not waiting", [&] { LiveChild c({missing}); },
         "could not start " + missing + ": No such file or directory"},
        {"not executable", [&] { LiveChild c({notExecutable}); },
         "could not start " + notExecutable + ": Permission denied"},
        {"a folder that is not there",
         [&] {
             LiveChild c({"/usr/bin/sleep", "600"}, {}, dir / "gone");
         },
         "could not set up the child for /usr/bin/sleep: No such file or directory"},
        {"ChildProcess, missing", [&] { ChildProcess c({missing}); },
         "could not start " + missing + ": No such file or directory"},
        {"ChildProcess, output into a folder that is not there",
         [&] {
             ChildProcess c({"/usr/bin/sleep", "600"}, {}, dir / "gone/out");
         },
         "could not set up the child for /usr/bin/sleep: No such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.start), c.expected) << c.what;
}

TEST(LiveChild, AStartedChildIsAlreadyTheProgram) {
    TempDir dir;
    LiveChild live({"/usr/bin/sleep", "600"}, {}, dir.path());
    EXPECT_EQ(tolvar::procfs::readProcessLink(live.pid(), "exe"), "/usr/bin/sleep");
    ChildProcess child({"/usr/bin/sleep", "600"});
    EXPECT_EQ(tolvar::procfs::readProcessLink(child.pid(), "exe"), "/usr/bin/sleep");
}
