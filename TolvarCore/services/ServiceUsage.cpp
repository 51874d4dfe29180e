#include "services/ServiceUsage.hpp"

#include <set>
#include <unordered_map>

namespace tolvar {

std::map<std::string, ServiceUsage::Usage> ServiceUsage::measure(const std::map<std::string, std::int32_t>& roots,
                                                                 const std::vector<PassRow>& rows,
                                                                 const Parent& parent) {
    std::map<std::string, Usage> result;
    if (roots.empty()) return result;
    std::unordered_map<std::int32_t, Usage> own;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const auto& row : rows) {
        auto [it, fresh] = own.insert_or_assign(row.pid, Usage{row.gb, row.cpu});
        if (!fresh) continue;  // a repeated pid replaces the figures; its parent is recorded once
        if (auto up = parent ? parent(row.pid) : std::nullopt) children[*up].push_back(row.pid);
    }
    for (const auto& [id, root] : roots) {
        Usage total;
        std::set<std::int32_t> visited;
        std::vector<std::int32_t> next{root};
        while (!next.empty()) {
            std::int32_t pid = next.back();
            next.pop_back();
            if (!visited.insert(pid).second) continue;
            if (auto it = own.find(pid); it != own.end()) {
                total.gb += it->second.gb;
                total.cpuPercent += it->second.cpuPercent;
            }
            if (auto kids = children.find(pid); kids != children.end())
                next.insert(next.end(), kids->second.begin(), kids->second.end());
        }
        result[id] = total;
    }
    return result;
}

}  // namespace tolvar
