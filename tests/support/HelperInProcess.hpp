#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeSources.hpp"
#include "RecordingProcessControl.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "helper/Helper.hpp"

namespace tolvar::test {

// The helper in-process, without a queue: the test's clock, system figures, process table,
// process seam and (when set) hang probe; the quiet settings to start from.
class HelperInProcess : public ::testing::Test {
protected:
    TempHome home;
    Date clock{1'800'000'000};
    Config config;
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<FakeTable> processes = std::make_shared<FakeTable>();
    std::shared_ptr<RecordingProcessControl> control = std::make_shared<RecordingProcessControl>();
    std::function<bool(std::int32_t, double)> answers;
    std::unique_ptr<Helper> helper;

    HelperInProcess();

    // Made on first use, with the settings as the test left them.
    Helper& h();
    // The clock and the machine `seconds` on (nothing before the helper is made).
    void advance(double seconds);
    // The texts of the events that hold `part`, newest first.
    std::vector<std::string> events(const std::string& part);
};

}  // namespace tolvar::test
