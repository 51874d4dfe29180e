/*
 * Sums memory and CPU for each service by linking the measured processes into a tree and adding up
 * the figures found from each root down.
 */
#include "services/ServiceUsage.hpp"

#include <unordered_map>

#include "sampling/ProcessTree.hpp"

namespace tolvar {

std::map<std::string, ServiceUsage::Usage> ServiceUsage::measure(const std::map<std::string, std::int32_t>& roots,
                                                                 const std::vector<PassRow>& rows,
                                                                 const Parent& parent) {
    std::map<std::string, Usage> result;
    if (roots.empty()) return result;
    std::unordered_map<std::int32_t, Usage> own;
    std::vector<ProcessTree::Link> links;
    for (const auto& row : rows) {
        auto [it, fresh] = own.insert_or_assign(row.pid, Usage{row.gb, row.cpu});
        if (!fresh) continue;  // a repeated pid replaces the figures; its parent is recorded once
        // Without a parent function, no process has a known parent.
        links.push_back({row.pid, parent ? parent(row.pid) : std::nullopt});
    }
    const ProcessTree tree(links);
    // Each root is summed on its own: a root with 0.5 GB and a child with 0.2 GB give 0.7. Where
    // one root lies below another, its figures count for both.
    for (const auto& [id, root] : roots) {
        Usage total;
        for (std::int32_t pid : tree.below(root)) {
            if (auto it = own.find(pid); it != own.end()) {
                total.gb += it->second.gb;
                total.cpuPercent += it->second.cpuPercent;
            }
        }
        result[id] = total;
    }
    return result;
}

}  // namespace tolvar
