#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "drill/ChangeTable.hpp"
#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"
#include "drill/GrowthLeaf.hpp"
#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

struct DiskRules;

// The drill itself: which candidate folders grew since a time, by how much, and whether each may
// go, within a time budget; and the sizes each run leaves for the next to compare against.
namespace GrowthDrill {

inline constexpr double minGB = 0.5;               // the least growth that makes a finding
inline constexpr std::size_t maxLeaves = 10;       // the most findings one result carries
inline constexpr std::size_t maxBaselines = 2000;  // the most sizes the baselines file keeps

// One remembered size: the candidate's allocated GB when last measured completely, and when.
struct Baseline {
    double gb = 0;
    Date at;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("gb", s.gb);
        f("at", s.at);
    }
    bool operator==(const Baseline&) const = default;
};
// Baseline key (the candidate's path, "|" added for a shallow one) → its size.
using Baselines = std::map<std::string, Baseline>;

// "disk-drill-sizes.json" in the helper's home folder.
std::string baselineFile();
std::string baselineKey(const ChangeTable::Entry& candidate);

// The file's text read strictly (every entry with both keys) and within bounds; none otherwise.
std::optional<Baselines> decodeBaselines(std::string_view text);
// The baselines in the file; none when it is missing or does not read.
Baselines loadBaselines(const std::string& path);
// The latest `maxBaselines` by `at`.
void pruneBaselines(Baselines& baselines);
// Pruned, written 0600 atomically; a file there that does not read is moved aside first.
Outcome saveBaselines(const std::string& path, Baselines baselines);

using Clock = std::function<Date()>;

// One drill: measures the candidates within the request's budget (each within its slice first,
// then again with the time left), makes findings of what grew, folds copies and older versions,
// judges each by the rules or by itself, adds protected places when little of the fall is
// explained, and rewrites the baselines file. `now` is read for every time it needs.
DrillResult run(const DrillRequest& request, const std::string& baselines, const DiskRules& rules, const Clock& now);

// Fills one finding's owner app, whether it runs, the biggest writer (when nothing else names
// one) and its verdict.
void judgeLeaf(GrowthLeaf& finding, const DrillRequest& request, const DiskRules& rules, Date now);

void to_json(nlohmann::json& j, const Baseline& b);
void from_json(const nlohmann::json& j, Baseline& b);

}  // namespace GrowthDrill

}  // namespace tolvar
