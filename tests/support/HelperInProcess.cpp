#include "HelperInProcess.hpp"

#include "QuietConfig.hpp"
#include "foundation/Paths.hpp"

namespace tolvar::test {

HelperInProcess::HelperInProcess() : config(quietConfig()) {
    Paths::ensure();
    processes->wall = clock;
}

Helper& HelperInProcess::h() {
    if (!helper) {
        EXPECT_TRUE(config.save(Paths::config()).ok());
        helper = std::make_unique<Helper>(nullptr, Helper::Seams{.clock = [this] { return clock; },
                                                                 .control = control,
                                                                 .system = system,
                                                                 .processes = processes,
                                                                 .services = nullptr,
                                                                 .answers = answers});
    }
    return *helper;
}

void HelperInProcess::advance(double seconds) {
    if (!helper) return;
    clock += seconds;
    processes->advance(seconds);
}

std::vector<std::string> HelperInProcess::events(const std::string& part) {
    std::vector<std::string> found;
    for (const auto& e : h().status().events)
        if (e.text.find(part) != std::string::npos) found.push_back(e.text);
    return found;
}

}  // namespace tolvar::test
