/*
 * Sums memory per application from single process rows. totalsByApp() asks appBundle() which app
 * each row's path belongs to, skips rows that have none, and adds the rest up under the bundle
 * path before sorting.
 */
#include "relief/AppTotal.hpp"

#include <algorithm>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "sampling/DesktopApps.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

void to_json(json& j, const AppTotal& total) { writeFields(j, total); }
void from_json(const json& j, AppTotal& total) { readFields(j, total); }

std::optional<AppBundle> appBundle(std::string_view executablePath) {
    if (!isAppPath(executablePath)) return std::nullopt;
    std::size_t start = 0;
    while (start <= executablePath.size()) {
        std::size_t end = executablePath.find('/', start);
        if (end == std::string_view::npos) end = executablePath.size();
        std::string_view piece = executablePath.substr(start, end - start);
        // Going from the left makes the outermost bundle win: /Apps/A.app/Contents/B.app/b gives
        // the path /Apps/A.app and the name A.
        if (endsWith(piece, ".app"))
            return AppBundle{std::string(executablePath.substr(0, end)),
                             std::string(piece.substr(0, piece.size() - 4))};
        // When the last piece ends at the path's end this becomes size + 1, which ends the loop.
        start = end + 1;
    }
    // Here an app is what a desktop entry starts: its own install folder stands for the bundle.
    if (auto app = DesktopApps::userAppOf(executablePath))
        return AppBundle{app->home.empty() ? app->program : app->home, app->name};
    return std::nullopt;
}

std::vector<AppTotal> totalsByApp(const std::vector<AppTotal::Row>& rows,
                                  const std::map<std::string, std::int32_t>& appPids) {
    std::vector<AppTotal> totals;  // in the order bundles are first seen
    std::map<std::string, std::size_t> index;
    for (const auto& row : rows) {
        auto bundle = appBundle(row.path);
        if (!bundle) continue;
        // The index holds positions in totals, so sorting has to wait until the last row is in. A
        // repeated path leaves the map unchanged and adds to the total found.
        auto [it, added] = index.try_emplace(bundle->path, totals.size());
        if (added) {
            AppTotal total{bundle->path, bundle->name, std::nullopt, 1, row.gb};
            if (auto pid = appPids.find(bundle->path); pid != appPids.end()) total.pid = pid->second;
            totals.push_back(std::move(total));
        } else {
            totals[it->second].processes += 1;
            totals[it->second].gb += row.gb;
        }
    }
    std::stable_sort(totals.begin(), totals.end(), [](const AppTotal& a, const AppTotal& b) {
        if (a.gb != b.gb) return a.gb > b.gb;
        return a.name < b.name;
    });
    return totals;
}

}  // namespace tolvar
