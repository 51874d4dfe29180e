#include "relief/QuietTracker.hpp"

namespace tolvar {

void QuietTracker::update(const std::vector<Sample>& samples, double busyCPU, double smoothing, Date now) {
    std::map<std::int32_t, Date> busy;
    std::map<std::int32_t, double> smoothed;
    for (const auto& sample : samples) {
        // Always from the old value, so a pid listed twice is smoothed twice and the later wins.
        auto old = average.find(sample.pid);
        double value = old == average.end() ? sample.cpu : old->second + (sample.cpu - old->second) * smoothing;
        smoothed[sample.pid] = value;
        if (value >= busyCPU) {
            busy[sample.pid] = now;
        } else {
            auto last = lastBusy.find(sample.pid);
            busy[sample.pid] = last == lastBusy.end() ? now : last->second;
        }
    }
    lastBusy = std::move(busy);
    average = std::move(smoothed);
}

double QuietTracker::idleFor(std::int32_t pid, Date now) const {
    auto it = lastBusy.find(pid);
    return it == lastBusy.end() ? 0 : now - it->second;
}

}  // namespace tolvar
