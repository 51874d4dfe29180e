/*
 * Keeps a series of free space readings and estimates from it how fast the disk fills. add appends
 * a reading, fillPerDay sums the falls between neighbouring points, and daysLeft divides the
 * remaining room by the last day's rate. The sums need the points oldest first, an order add
 * preserves. A new point lives in memory until save is called.
 */
#include "disk/DiskTrend.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"

namespace tolvar {

void to_json(json& j, const DiskTrend::Point& p) { writeFields(j, p); }
void from_json(const json& j, DiskTrend::Point& p) { readFields(j, p); }

bool DiskTrend::add(double freeGB, Date now) {
    // The negated test turns away NaN as well as zero and negative figures.
    if (!(freeGB > 0)) return false;
    // A clock set back gives a negative gap and is refused too, which keeps the points in time
    // order.
    if (!points.empty() && now - points.back().at < minimumGap) return false;
    points.push_back(Point{now, freeGB});
    std::erase_if(points, [&](const Point& p) { return now - p.at > keepFor; });
    return true;
}

std::optional<double> DiskTrend::fillPerDay(double days, Date now) const {
    const double window = days * 86'400;
    std::vector<Point> taken;
    for (const auto& p : points) {
        if (now - p.at <= window) taken.push_back(p);
    }
    // Besides asking for enough data, this keeps the division by the span below away from zero.
    if (taken.empty() || taken.back().at - taken.front().at < minimumSpan) return std::nullopt;

    struct Fall {
        Date at;
        double gb;
    };
    double total = 0;
    std::vector<Fall> falls;
    for (std::size_t i = 1; i < taken.size(); ++i) {
        const Point& a = taken[i - 1];
        const Point& b = taken[i];
        if (a.freeGB > b.freeGB) {
            const double fall = a.freeGB - b.freeGB;
            total += fall;
            // Smaller falls count as lasting use: they stay in the total even if the space
            // returns.
            if (fall >= offsetFallGB) falls.push_back(Fall{b.at, fall});
            continue;
        }
        double rise = b.freeGB - a.freeGB;
        // A rise cancels the newest falls first, each up to its size. Readings of 100, 95 and 99
        // GB within three hours give a fall of 5, then 4 back, so 1 GB counts as filled.
        for (auto it = falls.rbegin(); it != falls.rend() && rise > 0; ++it) {
            if (b.at - it->at > giveBackWithin) continue;
            const double back = std::min(it->gb, rise);
            total -= back;
            it->gb -= back;
            rise -= back;
        }
        std::erase_if(falls, [](const Fall& f) { return f.gb <= 0; });
    }
    const double span = taken.back().at - taken.front().at;
    return std::max(total, 0.0) / (span / 86'400);
}

std::optional<double> DiskTrend::daysLeft(double freeGB, double floorGB, Date now) const {
    auto fill = fillPerDay(1, now);
    // The minimum rate also rules out dividing by zero.
    if (!fill || *fill < slowestFillGB) return std::nullopt;
    // 50 GB free with a floor of 10, filling 8 GB a day, leaves 5 days.
    return std::max((freeGB - floorGB) / *fill, 0.0);
}

std::string DiskTrend::file() { return joinPath(Paths::home(), "disk-trend.json"); }

std::optional<DiskTrend> DiskTrend::decoded(std::string_view bytes) {
    auto j = parseJSON(bytes);
    if (!j) return std::nullopt;
    try {
        DiskTrend trend;
        ObjectReader reader(*j);
        reader("points", trend.points);
        return trend;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DiskTrend DiskTrend::load(const std::string& path) {
    FileRead read = readBounded(path, ordinaryFileLimit);
    if (!read.ok()) return {};
    return decoded(read.bytes).value_or(DiskTrend{});
}

Outcome DiskTrend::save(const std::string& path) const {
    json j = json::object();
    j["points"] = points;
    auto text = dumpJSON(j);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a number JSON cannot hold");
    return writeStore(path, *text, [](std::string_view bytes) { return decoded(bytes).has_value(); });
}

}  // namespace tolvar
