#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeMachine.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"

namespace tolvar::test {

// The helper in-process, without a brain queue (no timer, no watches), in a temp home, on the
// fake machine: the test's clock, system figures, process table, process seam, hang probe,
// Trash and watchers. It reaches the live machine only where a test asks (useLiveProcesses).
class HelperInProcess : public ::testing::Test {
protected:
    TempHome home;
    Date clock{1'800'000'000};
    // The settings make() saves: quiet (nothing acts on its own) unless the test says otherwise.
    Config config;
    FakeMachine machine;
    // The machine's parts the tests write and read most; a test may put fresh ones in place before
    // it makes a helper.
    std::shared_ptr<FakeSystem> system = machine.system;
    std::shared_ptr<FakeTable> processes = machine.processes;
    std::shared_ptr<RecordingProcessControl> control = machine.control;
    std::unique_ptr<Helper> helper;

    HelperInProcess();

    // A helper over the machine that reads the settings file as it stands.
    std::unique_ptr<Helper> newHelper();
    // Saves `config` and makes `helper` (anew: a restart).
    virtual void make();
    // `helper`, made on first use.
    Helper& h();
    // The clock and the machine `seconds` on (nothing before the helper is made).
    void advance(double seconds);
    // One reading round `seconds` after the last one.
    void round(double seconds = 10);
    // The texts of the events that hold `part`, newest first.
    std::vector<std::string> events(const std::string& part);
    // The texts of the events at the level, newest first; the newest one ("" when none).
    std::vector<std::string> texts(Event::Level level) const;
    std::string lastText(Event::Level level) const;

    // Helpers made from now on read the live process table (or `table`, a live one narrowed to
    // the test's children) and act through the live process control (or `acts`, one that notes
    // them): only for tests that start real children and look at what real signals do to them.
    void useLiveProcesses(std::shared_ptr<ProcessSource> table = nullptr,
                          std::shared_ptr<ProcessControl> acts = nullptr);

private:
    bool live_ = false;
    std::shared_ptr<ProcessSource> liveTable_;
    std::shared_ptr<ProcessControl> liveControl_;
};

}  // namespace tolvar::test
