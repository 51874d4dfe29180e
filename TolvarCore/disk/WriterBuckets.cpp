/*
 * Adds up gigabytes per program in clock-hour buckets and ranks the programs from them. Calls to
 * note() should come in time order, since only the last bucket is compared with the current hour.
 */
#include "disk/WriterBuckets.hpp"

#include <algorithm>

#include "foundation/Rounding.hpp"

namespace tolvar {

void WriterBuckets::note(const std::vector<std::pair<std::string, double>>& writers, Date now) {
    if (writers.empty()) return;
    // Rounds down to the hour: 7300 seconds becomes 7200.
    Date hour{floorOf(now.seconds / 3600) * 3600};
    if (buckets.empty() || !(buckets.back().hour == hour)) buckets.push_back({hour, {}});
    for (const auto& [name, gb] : writers) buckets.back().gb[name] += gb;
    std::erase_if(buckets, [&](const Bucket& b) { return now - b.hour > keepFor; });
}

std::vector<DrillRequest::Writer> WriterBuckets::since(Date start) const {
    std::map<std::string, double> totals;
    // A bucket counts whole if it ends after `start`. With `start` at 5000, the bucket at 3600
    // counts and the one at 0 does not.
    for (const auto& bucket : buckets)
        if (bucket.hour.seconds + 3600 > start.seconds)
            for (const auto& [name, gb] : bucket.gb) totals[name] += gb;
    std::vector<DrillRequest::Writer> out;
    for (const auto& [name, gb] : totals) out.push_back({name, gb});
    // Equal amounts keep the names' order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.gb > b.gb; });
    if (out.size() > topCount) out.resize(topCount);
    return out;
}

}  // namespace tolvar
