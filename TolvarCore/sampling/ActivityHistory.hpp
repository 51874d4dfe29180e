#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "sampling/SystemSample.hpp"

namespace tolvar {

// The minute-by-minute record of how busy, full and hot the machine was: one JSON point per line
// in "metrics.jsonl" (and its older generation "metrics.jsonl.1"). Sizes are GB of 2^30 bytes.
namespace ActivityHistory {

// One program with one figure (CPU per cent of one core, footprint GB or GB written).
struct Top {
    std::string name;
    double value = 0;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("name", s.name);
        f("value", s.value);
    }

    bool operator==(const Top&) const = default;
};

// One moment of activity.
struct Point {
    Date at;
    double cpu = 0;  // busy share of the whole machine, 0...100
    double memoryGB = 0;
    double swapGB = 0;
    double diskFreeGB = 0;             // free for important use
    std::optional<double> diskRealGB;  // blocks really free, when known
    Thermal thermal = Thermal::nominal;
    std::optional<Top> cpuTop;                    // busiest program, per cent of one core
    std::optional<Top> memoryTop;                 // biggest program, footprint GB
    std::optional<std::vector<Top>> diskWriters;  // up to three writers since the previous point, GB;
                                                  // absent in points from before writers were recorded

    // "diskWriters" is written whenever present, an empty list included.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("cpu", s.cpu);
        f("memoryGB", s.memoryGB);
        f("swapGB", s.swapGB);
        f("diskFreeGB", s.diskFreeGB);
        f("diskRealGB", s.diskRealGB);
        f("thermal", s.thermal);
        f("cpuTop", s.cpuTop);
        f("memoryTop", s.memoryTop);
        f("diskWriters", s.diskWriters);
    }

    bool operator==(const Point&) const = default;

    // The free disk space the analysis works with.
    double freeGB() const { return diskRealGB.value_or(diskFreeGB); }
    // A point is identified by its time.
    Date id() const { return at; }
};

// The points whose time lies in [now - hours, now], oldest first (a stable sort: equal times keep
// their reading order, the older generation first). Missing files and undecodable lines are skipped.
std::vector<Point> load(double hours, Date now, const std::string& path);

void to_json(nlohmann::json& j, const Top& t);
void from_json(const nlohmann::json& j, Top& t);
void to_json(nlohmann::json& j, const Point& p);
void from_json(const nlohmann::json& j, Point& p);

}  // namespace ActivityHistory
}  // namespace tolvar
