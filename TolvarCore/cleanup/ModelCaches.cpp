#include "cleanup/ModelCaches.hpp"

#include <algorithm>
#include <vector>

#include "foundation/Text.hpp"
#include "platform/Folders.hpp"

namespace tolvar::ModelCaches {

bool isWeightName(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto extension = lowercased(name.substr(dot + 1));
    return std::find(weightExtensions.begin(), weightExtensions.end(), extension) != weightExtensions.end();
}

bool holdsWeights(const std::string& folder, std::size_t limit) {
    if (!folders::isPlainFolder(folder)) return false;
    std::size_t seen = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        for (const auto& entry : folders::list(current)) {
            if (++seen > limit) return true;  // too many to look through: may hold weights
            if (isWeightName(entry.name)) return true;
            if (entry.directory && !entry.link) pending.push_back(current + "/" + entry.name);
        }
    }
    return false;
}

}  // namespace tolvar::ModelCaches
