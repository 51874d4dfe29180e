/*
 * Builds a Helper on fake parts and drives it by hand: the test moves the clock, steps a sampling
 * round and reads the resulting events. make() writes the settings before newHelper() builds from
 * them, and h() does both on first use.
 */
#include "HelperInProcess.hpp"

#include <stdexcept>

#include "QuietConfig.hpp"
#include "foundation/Paths.hpp"
#include "platform/LiveProcessControl.hpp"
#include "sampling/LiveProcessSource.hpp"

namespace tolvar::test {

HelperInProcess::HelperInProcess() : config(quietConfig()) {
    Paths::ensure();
    processes->wall = clock;
}

std::unique_ptr<Helper> HelperInProcess::newHelper() {
    // The parts as the test holds them now: a test may put fresh ones in place between helpers.
    machine.system = system;
    machine.processes = processes;
    machine.control = control;
    // The clock is read through this at each call, so a running helper sees advance() at once; the
    // fixture must outlive its helpers.
    Helper::Seams seams = machine.seams([this] { return clock; });
    if (live_) {
        // Only the process table and control are swapped; the other seams stay fake.
        seams.processes = liveTable_ ? liveTable_ : std::make_shared<LiveProcessSource>();
        seams.control = liveControl_ ? liveControl_ : std::make_shared<LiveProcessControl>();
    }
    return std::make_unique<Helper>(nullptr, std::move(seams));
}

void HelperInProcess::make() {
    auto saved = config.save(Paths::config());
    ASSERT_TRUE(saved.ok()) << saved.why();
    helper = newHelper();
}

Helper& HelperInProcess::h() {
    if (!helper) make();
    // A failed assertion in make() only returns from make(), so the helper can still be null here.
    if (!helper) throw std::runtime_error("the helper could not be made");
    return *helper;
}

void HelperInProcess::advance(double seconds) {
    if (!helper) return;
    clock += seconds;
    processes->advance(seconds);
}

void HelperInProcess::round(double seconds) {
    // Before a helper exists this moves nothing: the first round(10) samples at the starting
    // clock, the second 10 seconds later.
    advance(seconds);
    h().step(steps::sample);
}

std::vector<std::string> HelperInProcess::events(const std::string& part) {
    std::vector<std::string> found;
    for (const auto& e : h().status().events)
        if (e.text.find(part) != std::string::npos) found.push_back(e.text);
    return found;
}

// Being const, this cannot make the helper, so one must exist already.
std::vector<std::string> HelperInProcess::texts(Event::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : helper->status().events)
        if (e.level == level) out.push_back(e.text);
    return out;
}

std::string HelperInProcess::lastText(Event::Level level) const {
    auto all = texts(level);
    return all.empty() ? std::string() : all.front();
}

void HelperInProcess::useLiveProcesses(std::shared_ptr<ProcessSource> table, std::shared_ptr<ProcessControl> acts) {
    live_ = true;
    liveTable_ = std::move(table);
    liveControl_ = std::move(acts);
}

}  // namespace tolvar::test
