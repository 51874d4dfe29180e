/*
 * Finds the stretches in a list of activity points where CPU, heat, swap or disk use stood out,
 * and words what happened, why, and what to do about it. spikes ties it together: runs groups busy
 * or hot points, scan pairs points between which swap grew or free disk space fell, and each find
 * becomes a Spike. explain then fills in who, why and tip from the points inside the spike's span.
 * The points must come oldest first, because runs and windows are judged by the time between
 * earlier and later entries.
 */
#include "sampling/ActivitySpike.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "foundation/Text.hpp"
#include "sampling/Explain.hpp"

namespace tolvar::ActivityHistory {

namespace {

constexpr double runGapSeconds = 300;
constexpr double swapWindowSeconds = 600;
constexpr double swapGrowthGB = 1.0;
constexpr double diskWindowSeconds = 3600;
constexpr double diskDropGB = 2.0;
constexpr const char* coolingTip =
    "Tolvar's automatic cooling slows the busiest program when the computer heats up; `tolvar cool` slows the busy "
    "ones now.";

// member selects which optional figure to collect, cpuTop or memoryTop. Points without it are
// skipped, so the result can be shorter than points.
std::vector<Top> figures(const std::vector<Point>& points, std::optional<Top> Point::*member) {
    std::vector<Top> out;
    for (const Point& p : points)
        if (const auto& top = p.*member) out.push_back(*top);
    return out;
}

// Both ends are included, so the points a spike starts and ends on are part of its span.
std::vector<Point> window(const std::vector<Point>& points, Date from, Date to) {
    std::vector<Point> out;
    for (const Point& p : points)
        if (from <= p.at && p.at <= to) out.push_back(p);
    return out;
}

std::vector<Top> asTops(const std::vector<Usage>& entries) {
    std::vector<Top> out;
    for (const Usage& u : entries) out.push_back(Top{u.name, u.average});
    return out;
}

// From each base point, the best later point within the window that passes; the scan then goes on
// after the chosen point. Gives the index pairs in time order.
template <class Passes, class Better>
std::vector<std::pair<size_t, size_t>> scan(const std::vector<Point>& points, double windowSeconds, Passes passes,
                                            Better better) {
    std::vector<std::pair<size_t, size_t>> pairs;
    size_t i = 0;
    while (i < points.size()) {
        const Point& base = points[i];
        std::optional<size_t> chosen;
        // Stopping at the first point beyond the window is right only while points are in time
        // order.
        for (size_t j = i + 1; j < points.size() && points[j].at - base.at <= windowSeconds; ++j) {
            if (!passes(base, points[j])) continue;
            // A later point replaces the chosen one only when it is strictly better, so among
            // equals the earliest wins and the span stays short.
            if (!chosen || better(points[j], points[*chosen])) chosen = j;
        }
        if (!chosen) {
            ++i;
            continue;
        }
        // Pairs don't overlap. With swap at 1, 2.5, 3 and 3 GB in four points a minute apart, the
        // pair is (0, 2) and the scan goes on from index 3.
        pairs.emplace_back(i, *chosen);
        const Date after = points[*chosen].at;
        i = *chosen + 1;
        while (i < points.size() && points[i].at <= after) ++i;
    }
    return pairs;
}

}  // namespace

std::string_view kindText(Spike::Kind kind) {
    switch (kind) {
        case Spike::Kind::cpu: return "cpu";
        case Spike::Kind::heat: return "heat";
        case Spike::Kind::memory: return "memory";
        case Spike::Kind::disk: return "disk";
    }
    return "";
}

std::optional<Spike::Kind> spikeKind(std::string_view text) {
    // Going through kindText keeps the two directions in step; a kind left out of this list could
    // not be read back from its text.
    for (auto kind : {Spike::Kind::cpu, Spike::Kind::heat, Spike::Kind::memory, Spike::Kind::disk})
        if (kindText(kind) == text) return kind;
    return std::nullopt;
}

// Seconds in plain decimal, shortest form that reads back the same, whole seconds ending in ".0".
std::string Spike::id() const {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, start.seconds, std::chars_format::fixed);
    // A very large value in fixed notation needs more than 64 characters; to_chars then reports an
    // error and shortestDecimal takes over.
    std::string seconds = ec == std::errc() ? std::string(text, end) : shortestDecimal(start.seconds);
    // The letters n and i catch "nan" and "inf", which get no ".0". A CPU spike starting at 1700 s
    // has the id "cpu-1700.0".
    if (seconds.find_first_of(".ni") == std::string::npos) seconds += ".0";
    return std::string(kindText(kind)) + "-" + seconds;
}

bool isBusy(const Point& p) { return p.cpu >= 70; }
// Depends on the order of Thermal's enumerators: serious and whatever ranks above it count as hot.
bool isHot(const Point& p) { return p.thermal >= Thermal::serious; }

std::vector<std::vector<Point>> runs(const std::vector<Point>& points, const std::function<bool(const Point&)>& test) {
    std::vector<std::vector<Point>> out;
    std::vector<Point> current;
    for (const Point& p : points) {
        if (!test(p)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
            continue;
        }
        // A long gap ends the run even when the points on both sides pass the test, as nothing is
        // known of the time between. Points 300 s apart stay together; 301 s splits them.
        if (!current.empty() && p.at - current.back().at > runGapSeconds) {
            out.push_back(std::move(current));
            current.clear();
        }
        current.push_back(p);
    }
    // A run that reaches the newest point has no failing point after it to close it, so it is
    // added here.
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Counts one minute per figure, whatever the real spacing of the points, and ranks by that count
// rather than by size. Figures a 40, a 60 and b 90 give a first with 2 minutes and average 50,
// then b with 1 minute and 90.
std::vector<Usage> usage(const std::vector<Top>& figures, int limit) {
    std::map<std::string, Usage> byName;
    for (const Top& t : figures) {
        Usage& u = byName[t.name];
        u.name = t.name;
        u.minutes += 1;
        u.average += t.value;  // the sum until divided below
    }
    std::vector<Usage> out;
    for (auto& [name, u] : byName) {
        u.average /= u.minutes;
        out.push_back(u);
    }
    // The map gives names in ascending order, so a stable sort by minutes keeps name order on ties.
    std::stable_sort(out.begin(), out.end(), [](const Usage& a, const Usage& b) { return a.minutes > b.minutes; });
    // A negative limit means no limit; 0 gives an empty list.
    if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
    return out;
}

// The average covers only the points where a program was the busiest one, not the whole period.
std::vector<Usage> topCPU(const std::vector<Point>& points, int limit) {
    return usage(figures(points, &Point::cpuTop), limit);
}

std::vector<Usage> topMemory(const std::vector<Point>& points, int limit) {
    return usage(figures(points, &Point::memoryTop), limit);
}

// Picks the program that was on top in the most points, not the one with the highest figure; on a
// tie, the name that sorts first. Its value is the average over those points.
std::optional<Top> culprit(const std::vector<Top>& figures) {
    auto first = usage(figures, 1);
    if (first.empty()) return std::nullopt;
    return Top{first[0].name, first[0].average};
}

std::string duration(double seconds) {
    // Minutes are cut off rather than rounded, and are at least 1: 30 s and 119 s both read "1
    // min", 3599 s reads "59 min" and 5400 s reads "1.5 h".
    if (seconds < 3600) return format("%d min", std::max(1LL, static_cast<long long>(seconds / 60)));
    return format("%.1f h", seconds / 3600);
}

// The extra 60 s lets the last point stand for a minute of its own: points at 0, 60 and 120 s read
// "3 min". The run must not be empty.
std::string runDuration(const std::vector<Point>& run) { return duration(run.back().at - run.front().at + 60); }

Spike swapSpike(const Point& from, const Point& to, const std::vector<Point>& points) {
    Spike s;
    s.kind = Spike::Kind::memory;
    s.start = from.at;
    s.end = to.at;
    // This is the program that was most often the biggest in memory during the span. Swap isn't
    // measured per program, so the text says "while" and claims no cause.
    s.culprit = culprit(figures(window(points, from.at, to.at), &Point::memoryTop));
    s.amount = to.swapGB - from.swapGB;
    s.text = format("Swap grew %.1f GB in %@", s.amount, duration(to.at - from.at));
    if (s.culprit) s.text += format(", while %@ held %.1f GB", s.culprit->name, s.culprit->value);
    return s;
}

Spike diskSpike(const Point& from, const Point& to, const std::vector<Point>& points) {
    Spike s;
    s.kind = Spike::Kind::disk;
    s.start = from.at;
    s.end = to.at;
    // The culprit here is the busiest program by CPU, not a disk writer; the writers go into who,
    // in explain.
    s.culprit = culprit(figures(window(points, from.at, to.at), &Point::cpuTop));
    s.amount = from.freeGB() - to.freeGB();
    // Swap takes up disk space, so its growth is part of the drop. Growth under 0.5 GB goes
    // unmentioned, as does swap that shrank.
    const double swap = to.swapGB - from.swapGB;
    s.text = format("%.1f GB of disk used in %@", s.amount, duration(to.at - from.at));
    if (swap >= 0.5) s.text += format(" (%.1f GB of it swap)", swap);
    if (s.culprit) s.text += ", while " + s.culprit->name + " was busiest";
    return s;
}

// Reads only the kind, start and end of the spike it is given, and sets who, why and tip from the
// points in that span, so those three must be set first.
Spike explain(Spike spike, const std::vector<Point>& points) {
    const std::vector<Point> span = window(points, spike.start, spike.end);
    switch (spike.kind) {
        case Spike::Kind::cpu:
        case Spike::Kind::heat: {
            spike.who = asTops(usage(figures(span, &Point::cpuTop), 3));
            std::optional<Explain::Cause> cause;
            // Only the first program in who decides the cause and its tip, though up to three are
            // listed.
            if (!spike.who.empty()) cause = Explain::cause(spike.who.front().name);
            spike.why = spike.kind == Spike::Kind::heat
                            ? "Long, heavy work heats the computer, and the system then slows it down to cool. "
                            : "";
            spike.why += cause ? cause->cpu : "Several programs were busy at once.";
            spike.tip = cause && cause->tip ? *cause->tip + " " : "";
            spike.tip += coolingTip;
            break;
        }
        case Spike::Kind::memory:
            spike.who = asTops(usage(figures(span, &Point::memoryTop), 3));
            spike.why = "Memory ran short, so the system wrote some of it to swap on disk.";
            if (!spike.who.empty()) spike.why += " " + Explain::cause(spike.who.front().name).memory;
            spike.tip =
                "Quit or restart the biggest program to get the memory back; swap shrinks once memory is free. Fewer "
                "things open at once (browser tabs, simulators, AI servers) keeps it from happening.";
            break;
        case Spike::Kind::disk: {
            // Totals per writer in first-seen order, so equal totals keep a fixed order.
            std::vector<Top> totals;
            // Tells points recorded without a writer list from points whose list was empty. The
            // remark that writers weren't noted appears only if no point in the span has a list.
            bool writersNoted = false;
            for (const Point& p : span) {
                if (!p.diskWriters) continue;
                writersNoted = true;
                for (const Top& w : *p.diskWriters) {
                    auto it =
                        std::find_if(totals.begin(), totals.end(), [&](const Top& t) { return t.name == w.name; });
                    if (it == totals.end())
                        totals.push_back(w);
                    else
                        it->value += w.value;
                }
            }
            // Sums decide the rank, not single entries: A 1 GB, B 2 GB and A 1.5 GB give A 2.5
            // before B 2.
            std::stable_sort(totals.begin(), totals.end(),
                             [](const Top& a, const Top& b) { return a.value > b.value; });
            if (totals.size() > 3) totals.resize(3);
            spike.who = totals;
            std::vector<std::string> reasons, tips;
            const double swap = span.empty() ? 0 : span.back().swapGB - span.front().swapGB;
            if (swap >= 0.5) {
                reasons.push_back(
                    format("%.1f GB of it was swap: memory ran short and the system wrote it to disk.", swap));
                tips.push_back("Freeing memory gives this space back.");
            }
            if (!spike.who.empty()) {
                auto cause = Explain::cause(spike.who.front().name);
                reasons.push_back(cause.disk);
                if (cause.tip) tips.push_back(*cause.tip);
            } else if (!writersNoted) {
                reasons.push_back("Tolvar didn't note who writes to disk back then; it does from now on.");
            }
            tips.push_back("`tolvar disk` lists what can be freed and where the space goes.");
            spike.why = joined(reasons, " ");
            spike.tip = joined(tips, " ");
            break;
        }
    }
    return spike;
}

std::vector<Spike> spikes(const std::vector<Point>& points) {
    std::vector<Spike> found;
    for (const auto& run : runs(points, isBusy)) {
        // Shorter bursts are dropped: at one point a minute, two busy points in a row are no
        // spike.
        if (run.size() < 3) continue;
        Spike s;
        s.kind = Spike::Kind::cpu;
        s.start = run.front().at;
        s.end = run.back().at;
        s.amount =
            std::max_element(run.begin(), run.end(), [](const Point& a, const Point& b) { return a.cpu < b.cpu; })->cpu;
        s.culprit = culprit(figures(run, &Point::cpuTop));
        s.text = format("CPU up to %.0f%% for %@", s.amount, runDuration(run));
        if (s.culprit) s.text += format(", mostly %@ (%.0f%% of a core)", s.culprit->name, s.culprit->value);
        found.push_back(std::move(s));
    }
    for (const auto& run : runs(points, isHot)) {
        // Two points are enough for heat, where CPU needs three. No amount is set for this kind.
        if (run.size() < 2) continue;
        Spike s;
        s.kind = Spike::Kind::heat;
        s.start = run.front().at;
        s.end = run.back().at;
        s.culprit = culprit(figures(run, &Point::cpuTop));
        s.text = "Hot for " + runDuration(run);
        if (s.culprit) s.text += ", while " + s.culprit->name + " was busiest";
        found.push_back(std::move(s));
    }
    for (auto [i, j] : scan(
             points, swapWindowSeconds,
             [](const Point&base, const Point&p) { return p.swapGB - base.swapGB >= swapGrowthGB; },
             [](const Point&a, const Point&b) { return a.swapGB > b.swapGB; }))
        found.push_back(swapSpike(points[i], points[j], points));

    // When the newest point knows the real free space, only points that know it are compared.
    std::vector<Point> candidates;
    // freeGB falls back to diskFreeGB, so comparing points with and without the real figure could
    // show a drop that is only a change of measure.
    const bool realOnly = !points.empty() && points.back().diskRealGB.has_value();
    for (const Point& p : points)
        if (!realOnly || p.diskRealGB) candidates.push_back(p);
    // The pairs are indexes into candidates, not points. diskSpike still gets all points, so the
    // culprit is judged over the whole span.
    for (auto [i, j] : scan(
             candidates, diskWindowSeconds,
             [](const Point&base, const Point&p) { return base.freeGB() - p.freeGB() >= diskDropGB; },
             [](const Point&a, const Point&b) { return a.freeGB() < b.freeGB(); }))
        found.push_back(diskSpike(candidates[i], candidates[j], points));

    for (Spike& s : found) s = explain(std::move(s), points);
    // Newest start first. Spikes with the same start keep the order they were found in: CPU, heat,
    // memory, disk.
    std::stable_sort(found.begin(), found.end(), [](const Spike& a, const Spike& b) { return a.start > b.start; });
    return found;
}

}  // namespace tolvar::ActivityHistory
