#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "sampling/ActivityHistory.hpp"

namespace tolvar::ActivityHistory {

// A stretch of the history worth explaining, with the programs behind it.
struct Spike {
    enum class Kind { cpu, heat, memory, disk };  // memory: swap grew

    Kind kind = Kind::cpu;
    Date start;
    Date end;
    double amount = 0;  // cpu: peak per cent; heat: 0; memory: GB of swap growth; disk: GB of free space lost
    std::optional<Top> culprit;
    std::string text;
    std::vector<Top> who;
    std::string why;
    std::string tip;

    // The kind's text, "-", and the start as seconds in a double's shortest form.
    std::string id() const;
    bool operator==(const Spike&) const = default;
};

std::string_view kindText(Spike::Kind kind);
std::optional<Spike::Kind> spikeKind(std::string_view text);

// One program's time on top: the number of points (minutes) and its mean figure there.
struct Usage {
    std::string name;
    int minutes = 0;
    double average = 0;

    const std::string& id() const { return name; }
    bool operator==(const Usage&) const = default;
};

// Every function below takes the points oldest first, as load() gives them.

// The spikes of the points, newest first; spikes starting together keep cpu, heat, memory, disk.
std::vector<Spike> spikes(const std::vector<Point>& points);
// Stretches of consecutive points that pass the test; a gap of more than 300 s starts a new one.
std::vector<std::vector<Point>> runs(const std::vector<Point>& points, const std::function<bool(const Point&)>& test);
std::vector<Usage> topCPU(const std::vector<Point>& points, int limit);
std::vector<Usage> topMemory(const std::vector<Point>& points, int limit);

// Tallies per name: more minutes first, equal minutes by name.
std::vector<Usage> usage(const std::vector<Top>& figures, int limit);
// The program most often on top, with its mean figure.
std::optional<Top> culprit(const std::vector<Top>& figures);
// "N min" (at least 1) below an hour, "N.N h" from an hour on.
std::string duration(double seconds);
// A run lasts one minute past its last point.
std::string runDuration(const std::vector<Point>& run);
Spike swapSpike(const Point& from, const Point& to, const std::vector<Point>& points);
Spike diskSpike(const Point& from, const Point& to, const std::vector<Point>& points);
// The spike with its programs, explanation and tip filled in.
Spike explain(Spike spike, const std::vector<Point>& points);

bool isBusy(const Point& p);  // whole-machine CPU at 70 % or more
bool isHot(const Point& p);   // thermal state serious or critical

}  // namespace tolvar::ActivityHistory
