#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeMachine.hpp"
#include "RecordingProcessControl.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"

namespace tolvar::test {

// The helper driven in-process: its clock, the machine, the process table and every act on a
// process are the test's.
class HelperOnFakeMachine : public ::testing::Test {
protected:
    TempHome home;
    Date clock{1'800'000'000};
    Config config;
    std::shared_ptr<RecordingProcessControl> control = std::make_shared<RecordingProcessControl>();
    std::shared_ptr<FakeSystemSource> machine = std::make_shared<FakeSystemSource>();
    std::shared_ptr<FakeProcessSource> processes = std::make_shared<FakeProcessSource>();
    std::unique_ptr<Helper> helper;

    void SetUp() override { Paths::ensure(); }

    // A helper with no queue (no timer, no watches) that reads the configuration set so far.
    void make() {
        ASSERT_TRUE(config.save(Paths::config()).ok());
        helper = std::make_unique<Helper>(
            nullptr,
            Helper::Seams{
                .clock = [this] { return clock; }, .control = control, .system = machine, .processes = processes});
    }

    // One reading round `seconds` after the last one.
    void round(double seconds = 10) {
        clock += seconds;
        processes->advance(seconds);
        helper->step(steps::sample);
    }

    // The texts of the events at the level, newest first.
    std::vector<std::string> texts(Event::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : helper->status().events)
            if (e.level == level) out.push_back(e.text);
        return out;
    }
    std::string lastText(Event::Level level) const {
        auto all = texts(level);
        return all.empty() ? std::string() : all.front();
    }
};

}  // namespace tolvar::test
