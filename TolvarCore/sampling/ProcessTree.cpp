/*
 * Turns one list of pid and parent pairs into two maps, child to parent and parent to children, so
 * that walks up and down the tree need no further search of the list.
 */
#include "sampling/ProcessTree.hpp"

#include <deque>
#include <unordered_set>

namespace tolvar {

ProcessTree::ProcessTree(const std::vector<Link>& table) {
    for (const auto& link : table) {
        if (!link.parent) continue;
        parentOf_[link.pid] = *link.parent;
        childrenOf_[*link.parent].push_back(link.pid);
    }
}

std::optional<std::int32_t> ProcessTree::parent(std::int32_t pid) const {
    auto it = parentOf_.find(pid);
    if (it == parentOf_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int32_t> ProcessTree::ancestors(std::int32_t pid) const {
    std::vector<std::int32_t> up;
    // Holding the start too, a loop ends before listing it: with 5 under 7 and 7 under 5,
    // ancestors(5) gives just 7.
    std::unordered_set<std::int32_t> seen{pid};
    for (auto it = parentOf_.find(pid); it != parentOf_.end(); it = parentOf_.find(it->second)) {
        if (!seen.insert(it->second).second) break;
        up.push_back(it->second);
    }
    return up;
}

std::vector<std::int32_t> ProcessTree::below(std::int32_t top, const std::function<bool(std::int32_t)>& skip) const {
    std::vector<std::int32_t> all;
    std::unordered_set<std::int32_t> seen{top};
    std::deque<std::int32_t> next{top};
    while (!next.empty()) {
        std::int32_t pid = next.front();
        next.pop_front();
        all.push_back(pid);
        auto kids = childrenOf_.find(pid);
        if (kids == childrenOf_.end()) continue;
        // The top itself is never put to skip, so it always comes first in the result, even when
        // it has no entry in the table.
        for (std::int32_t kid : kids->second)
            if (!(skip && skip(kid)) && seen.insert(kid).second) next.push_back(kid);
    }
    return all;
}

}  // namespace tolvar
