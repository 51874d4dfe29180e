#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// How much disk space was free over the last week, at most one reading an hour, and the two
// forecasts made from it: GB filled per day and days left before a floor. The fill leaves out
// falls of 2 GB or more that came back within three hours. Kept in "disk-trend.json".
struct DiskTrend {
    struct Point {
        Date at;
        double freeGB = 0;  // the free figure, GB of 2^30 bytes

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("at", s.at);
            f("freeGB", s.freeGB);
        }
        bool operator==(const Point&) const = default;
    };

    static constexpr double minimumGap = 3600;
    static constexpr double keepFor = 604'800;
    // A forecast needs readings spanning at least this.
    static constexpr double minimumSpan = 21'600;
    // A fall at least this big may be given back by rises soon after it ...
    static constexpr double offsetFallGB = 2;
    // ... within this long.
    static constexpr double giveBackWithin = 10'800;
    // Filling slower than this per day gives no days-left figure.
    static constexpr double slowestFillGB = 2;

    std::vector<Point> points;  // oldest first, at least minimumGap apart

    // Takes a reading unless it is not above 0 or the last point is younger than an hour; drops
    // the points a week older than `now`. True when a point was added.
    bool add(double freeGB, Date now);
    // GB per day over the points of the last `days` days; nothing when they span under six hours.
    std::optional<double> fillPerDay(double days, Date now) const;
    // Days until free space falls to the floor at the fill rate of the last day (0 when already
    // below); nothing when that rate is unknown or under 2 GB a day.
    std::optional<double> daysLeft(double freeGB, double floorGB, Date now) const;

    // "disk-trend.json" in the helper's home.
    static std::string file();
    // The trend the bytes hold; nothing when any key is missing or of the wrong type.
    static std::optional<DiskTrend> decoded(std::string_view bytes);
    // An empty trend when the file is missing or does not read.
    static DiskTrend load(const std::string& path);
    // 0600, atomically; a damaged file is moved aside first.
    Outcome save(const std::string& path) const;

    bool operator==(const DiskTrend&) const = default;
};

void to_json(nlohmann::json& j, const DiskTrend::Point& p);
void from_json(const nlohmann::json& j, DiskTrend::Point& p);

}  // namespace tolvar
