/*
 * Feeds literal status text to two parsers, so no service manager is asked and no process is
 * started. Each row holds a text and the two answers expected of it, and both parsers are asked
 * the same pair of questions: is there a process, and did the start fail. The rows fix two rules:
 * a live pid outranks a recorded failure, and empty or unknown text answers no to both.
 */
#include "foundation/LaunchdJob.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/SystemdJob.hpp"

using namespace tolvar;

namespace {

// The flags are separate answers: a job that merely waits has both false, and no row expects both
// true.
struct Case {
    const char* what;
    std::string text;
    bool running;
    bool spawnFailed;
};

}  // namespace

TEST(LaunchdJob, ReadsOnlyAPidLineAtATabAndTheTwoFailureTexts) {
    // Exactly one tab must stand before the pid: four spaces, two tabs or the word "parent" in
    // between give no process. Exit code 78 alone is a failed start, but with "pid = 77" below it
    // the job is running and not failed.
    const std::vector<Case> cases{
        {"pid line", "gui/501/dev.tolvar.helper.agent = {\n\tstate = running\n\tpid = 4242\n}\n", true, false},
        {"spawn failed", "gui/501/x = {\n\tjob state = spawn failed\n}\n", false, true},
        {"exit code 78", "gui/501/x = {\n\tlast exit code = 78: EX_CONFIG\n}\n", false, true},
        {"exit code 78 with a pid line", "x = {\n\tlast exit code = 78\n\tpid = 77\n}\n", true, false},
        {"empty", "", false, false},
        {"pid indented by spaces", "x = {\n    pid = 12\n}\n", false, false},
        {"pid inside a line", "x = {\n\tparent pid = 12\n}\n", false, false},
        {"two tabs before pid", "x = {\n\t\tpid = 12\n}\n", false, false},
        {"nothing known", "x = {\n\tstate = waiting\n}\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LaunchdJob::running(c.text), c.running);
        EXPECT_EQ(LaunchdJob::spawnFailed(c.text), c.spawnFailed);
    }
}

TEST(SystemdJob, ReadsTheUnitsShowOutputTheSameWay) {
    // MainPID=0 means no process, and then a Result such as "signal" counts as a failed start even
    // while the unit is activating. A repeated key takes its last value, so 5 and then 0 is not
    // running.
    const std::vector<Case> cases{
        {"running", "MainPID=4242\nActiveState=active\nSubState=running\nResult=success\n", true, false},
        {"failed to start", "MainPID=0\nActiveState=failed\nSubState=failed\nResult=exit-code\n", false, true},
        {"crash loop between starts", "MainPID=0\nActiveState=activating\nSubState=auto-restart\nResult=signal\n",
         false, true},
        {"start limit hit", "MainPID=0\nActiveState=failed\nSubState=failed\nResult=start-limit-hit\n", false, true},
        // A run that ended badly earlier while a new process runs now: running, not failed.
        {"failed result with a process", "MainPID=99\nActiveState=active\nSubState=running\nResult=exit-code\n", true,
         false},
        {"stopped cleanly", "MainPID=0\nActiveState=inactive\nSubState=dead\nResult=success\n", false, false},
        {"empty", "", false, false},
        {"unknown unit", "MainPID=0\nActiveState=inactive\nSubState=dead\nResult=success\n", false, false},
        {"pid not a number", "MainPID=abc\nActiveState=active\n", false, false},
        {"later line wins", "MainPID=5\nMainPID=0\nResult=success\n", false, false},
        {"carriage returns", "MainPID=7\r\nActiveState=active\r\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SystemdJob::running(c.text), c.running);
        EXPECT_EQ(SystemdJob::spawnFailed(c.text), c.spawnFailed);
    }
    // The Id key has no place in State and must be passed over without disturbing the four values
    // that do.
    auto s = SystemdJob::state("Id=tolvar.service\nMainPID=12\nActiveState=active\nSubState=running\nResult=success\n");
    EXPECT_EQ(s, (SystemdJob::State{12, "active", "running", "success"}));
}
