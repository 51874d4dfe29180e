// The one in-process helper fixture: its helper reads and acts on the fake machine alone, and
// reaches the live process table and control only where a test asks for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "HelperInProcess.hpp"
#include "foundation/Command.hpp"
#include "sampling/LiveProcessSource.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Kind = RecordingProcessControl::Act::Kind;

namespace {

class OnTheFakeMachine : public HelperInProcess {
protected:
    TempDir user;
};

}  // namespace

// An empty seam is the helper's live one: the machine leaves none empty (a helper without a brain
// queue launches no services, so theirs alone may be).
TEST_F(OnTheFakeMachine, NoSeamOfTheHelperIsLeftToItsLiveForm) {
    Helper::Seams seams = machine.seams([this] { return clock; });
    clock += 5;
    struct {
        const char* seam;
        bool fake;
    } rows[] = {
        {"clock", seams.clock && seams.clock() == clock},
        {"process control", seams.control == machine.control},
        {"system figures", seams.system == machine.system},
        {"process table", seams.processes == machine.processes},
        {"hang probe", static_cast<bool>(seams.answers)},
        {"installer watcher", seams.installers != nullptr},
        {"disk watcher", seams.disk != nullptr},
    };
    for (const auto& row : rows) EXPECT_TRUE(row.fake) << row.seam;
    EXPECT_TRUE(seams.answers(::getpid(), 1)) << "every program answers";
    EXPECT_EQ(seams.services, nullptr);
}

// A real child the helper is asked to stop: on the fake machine the stop is recorded and the child
// runs on; only with the live processes asked for does the signal reach it.
TEST_F(OnTheFakeMachine, ARealChildIsSignalledOnlyWhenTheTestAsksForTheLiveProcesses) {
    const std::string server =
        user.write("ollama", "#!/bin/sh\nwhile :; do sleep 0.2; done\n", 0755);  // a local AI server by its name
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live processes" : "the fake machine");
        ChildProcess child({server});
        ASSERT_TRUE(waitFor([&] { return LiveProcessSource().shortName(child.pid()) == "ollama"; }, 5));
        processes->add(child.pid(), "ollama");
        if (live) useLiveProcesses();
        make();
        helper->step(steps::sample);
        helper->handle(Command::stopAIServer(child.pid()));
        if (live) {
            EXPECT_TRUE(child.waitExit(10)) << "asked to stop for real";
            EXPECT_TRUE(control->acts.empty()) << "the fake control is out of the way";
        } else {
            EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{child.pid()});
            EXPECT_FALSE(child.waitExit(0.5)) << "never signalled";
            control->acts.clear();
        }
    }
}
