#include "sampling/ActivityHistory.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

namespace tolvar::ActivityHistory {

void to_json(json& j, const Top& t) { writeFields(j, t); }
void from_json(const json& j, Top& t) { readFields(j, t); }
void to_json(json& j, const Point& p) { writeFields(j, p); }
void from_json(const json& j, Point& p) { readFields(j, p); }

namespace {
// A generation is moved aside once past 3,000,000 bytes; one far beyond that is not ours to read.
constexpr std::size_t generationLimit = 32u << 20;
}  // namespace

std::vector<Point> load(double hours, Date now, const std::string& path) {
    const Date since = now + hours * -3600.0;
    std::vector<Point> points;
    // The older generation first, so equal times keep the order in which they were written.
    for (const std::string& file : {path + ".1", path}) {
        auto bytes = readFile(file, generationLimit);
        if (!bytes) continue;
        std::string_view rest = *bytes;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.empty()) continue;
            // A line being written while we read comes out cut off and fails to decode: skipped.
            auto point = decode<Point>(line);
            if (!point) continue;
            if (since <= point->at && point->at <= now) points.push_back(std::move(*point));
        }
    }
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
    return points;
}

}  // namespace tolvar::ActivityHistory
