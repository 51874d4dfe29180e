#include "relief/QuietTracker.hpp"

#include <algorithm>

namespace tolvar {

void QuietTracker::update(const std::vector<Sample>& samples, double busyCPU, double smoothing, Date now) {
    const bool ascending = std::adjacent_find(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
                               return a.pid >= b.pid;
                           }) == samples.end();
    if (ascending) {
        // A reading lists each pid once, in order: both maps are walked beside it and changed in
        // place, with nodes made only for new processes.
        auto avg = average.begin();
        auto busy = lastBusy.begin();
        for (const auto& sample : samples) {
            while (avg != average.end() && avg->first < sample.pid) avg = average.erase(avg);
            while (busy != lastBusy.end() && busy->first < sample.pid) busy = lastBusy.erase(busy);
            double value = sample.cpu;
            if (avg != average.end() && avg->first == sample.pid) {
                value = avg->second + (sample.cpu - avg->second) * smoothing;
                avg->second = value;
                ++avg;
            } else {
                average.emplace_hint(avg, sample.pid, value);
            }
            if (busy != lastBusy.end() && busy->first == sample.pid) {
                if (value >= busyCPU) busy->second = now;
                ++busy;
            } else {
                lastBusy.emplace_hint(busy, sample.pid, now);
            }
        }
        average.erase(avg, average.end());
        lastBusy.erase(busy, lastBusy.end());
        return;
    }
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
