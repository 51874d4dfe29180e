/*
 * Turns a period's points, oldest first, into one value ready to show. The constructor keeps the
 * points and derives the rest from them: a thinned list for the chart, hot stretches, spikes, top
 * programs and advice. Loading only fetches the points and hands them to that constructor.
 * Thinning cuts the list into runs of neighbours and merges each run into one point.
 */
#include "sampling/ActivitySummary.hpp"

#include <algorithm>

#include "foundation/Config.hpp"
#include "foundation/Text.hpp"

namespace tolvar::ActivityHistory {

// The parameter is moved from here, so the body reads the member, which holds the points by then.
Summary::Summary(std::vector<Point> given, const Config& config) : points(std::move(given)) {
    shown = thin(points, chartPoints);
    // A single hot point still gives a range of 60 s, not an empty one.
    for (const auto& run : runs(points, isHot)) hot.emplace_back(run.front().at, run.back().at + 60);
    // The namespace is spelled out because the members of the same names hide the functions in
    // here.
    spikes = ActivityHistory::spikes(points);
    topCPU = ActivityHistory::topCPU(points, 6);
    topMemory = ActivityHistory::topMemory(points, 6);
    cooling = coolingAdvice(points, config);
}

Summary Summary::load(double hours, const Config& config, Date now, const std::string& path) {
    return Summary(ActivityHistory::load(hours, now, path), config);
}

std::vector<Point> thin(const std::vector<Point>& points, int n) {
    // An n below 1 means no thinning, which also keeps the division below from dividing by zero.
    if (n < 1 || static_cast<size_t>(n) >= points.size()) return points;
    // Rounded up so the result never exceeds n: 1000 points with n = 360 give a step of 3 and 334
    // points, while a step of 2 would give 500.
    const size_t step = (points.size() + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
    std::vector<Point> out;
    for (size_t start = 0; start < points.size(); start += step)
        out.push_back(bucket(points, start, std::min(step, points.size() - start)));
    return out;
}

// Needs a size of at least 1 within the list, as the highest point is dereferenced. Fields not
// merged below come from that CPU peak.
Point bucket(const std::vector<Point>& points, size_t from, size_t size) {
    const auto first = points.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = first + static_cast<std::ptrdiff_t>(size);
    // max_element gives the first of equal highs: the earliest point on a tie.
    Point out = *std::max_element(first, last, [](const Point& a, const Point& b) { return a.cpu < b.cpu; });
    const bool keepsReal = out.diskRealGB.has_value();
    for (auto it = first; it != last; ++it) {
        out.swapGB = std::max(out.swapGB, it->swapGB);
        out.memoryGB = std::max(out.memoryGB, it->memoryGB);
        out.diskFreeGB = std::min(out.diskFreeGB, it->diskFreeGB);
        if (keepsReal && it->diskRealGB) out.diskRealGB = std::min(*out.diskRealGB, *it->diskRealGB);
    }
    // The time is the bucket's last, not the peak's, so the thinned list ends when the full one
    // does.
    out.at = (last - 1)->at;
    return out;
}

std::vector<std::string> coolingAdvice(const std::vector<Point>& points, const Config& config) {
    std::vector<std::string> advice;
    if (points.empty()) return advice;
    std::vector<Point> hotPoints, busyPoints;
    for (const Point& p : points) {
        if (isHot(p)) hotPoints.push_back(p);
        if (isBusy(p)) busyPoints.push_back(p);
    }
    // Hot points win over busy ones; busy ones count only when nothing was hot.
    const std::vector<Point>& basis = hotPoints.empty() ? busyPoints : hotPoints;
    std::vector<Top> tops;
    for (const Point& p : basis)
        if (p.cpuTop) tops.push_back(*p.cpuTop);
    auto busiest = usage(tops, 2);
    if (!busiest.empty()) {
        advice.push_back(busiest[0].name + " was the busiest program " +
                         (hotPoints.empty() ? "during busy stretches" : "while the computer was hot") + " (" +
                         std::to_string(busiest[0].minutes) +
                         " min). Run heavy jobs like it one at a time, or when you're away, and let Tolvar slow it "
                         "down when the computer heats up.");
    }
    if (!hotPoints.empty()) {
        advice.push_back("Hot for " + std::to_string(hotPoints.size()) +
                         " minutes in this period. Keep the vents clear (a hard surface, not a bed or lap) and use a "
                         "stand for long builds or AI models.");
    } else if (!busyPoints.empty()) {
        advice.push_back("Busy for " + std::to_string(busyPoints.size()) +
                         " minutes but never hot: the cooling is keeping up.");
    } else {
        advice.push_back("Never busy or hot in this period.");
    }
    // The 30 busy points are a total and need not be consecutive.
    if (busyPoints.size() >= 30 && !config.calm.enabled) {
        advice.push_back(
            "Turn on automatic cooling (config.json: calm.enabled set to true): Tolvar slows the busiest programs when "
            "the computer gets hot and puts them back once it's calm.");
    }
    if (points.back().swapGB >= 4.0) {
        advice.push_back(format(
            "Swap is %.1f GB. Swapping also heats the computer: quitting the biggest program frees memory and lets it "
            "cool.",
            points.back().swapGB));
    }
    advice.push_back(
        "On battery, Low Power Mode (the system settings → Battery) keeps the computer cooler and quieter at the cost "
        "of some speed.");
    return advice;
}

}  // namespace tolvar::ActivityHistory
