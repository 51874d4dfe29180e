// "disk-trend.json" as found on disk: whatever another process or a damaged disk left there.
#include <nlohmann/json.hpp>

#include "FuzzCheck.hpp"
#include "disk/DiskTrend.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto trend = DiskTrend::decoded(fuzz::text(data, size));
    if (!trend) return 0;
    const Date now = trend->points.empty() ? Date{} : trend->points.back().at;
    // Forecasts from any readings are numbers that are not negative (or nothing).
    if (auto fill = trend->fillPerDay(1, now)) fuzz::check(!(*fill < 0), "a fill is never negative");
    if (auto days = trend->daysLeft(10, 5, now)) fuzz::check(!(*days < 0), "days left are never negative");
    const auto before = trend->points.size();
    if (trend->add(1, now + 3600)) fuzz::check(trend->points.size() <= before + 1, "adding takes one point at most");
    return 0;
}
