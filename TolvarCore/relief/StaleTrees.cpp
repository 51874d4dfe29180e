/*
 * Groups a process table into trees and adds up the memory of each. The constructor builds a pid
 * index and the parent links once, and both stay fixed afterwards. Sessions and apps then differ
 * only in where the walk down the tree stops, and share the same summing.
 */
#include "relief/StaleTrees.hpp"

namespace tolvar {

namespace {

std::vector<ProcessTree::Link> links(const std::vector<StaleTrees::Process>& table) {
    std::vector<ProcessTree::Link> out;
    out.reserve(table.size());
    for (const auto& process : table) out.push_back({process.pid, process.parent});
    return out;
}

}  // namespace

// The links are read from the member, since the parameter has been moved from by then. This relies
// on table_ being declared before tree_.
StaleTrees::StaleTrees(std::vector<Process> table) : table_(std::move(table)), tree_(links(table_)) {
    for (std::size_t i = 0; i < table_.size(); ++i) at_[table_[i].pid] = i;
}

bool StaleTrees::isSession(std::int32_t pid) const {
    auto agent = [&](std::int32_t p) {
        auto it = at_.find(p);
        return it != at_.end() && table_[it->second].agent;
    };
    if (!agent(pid)) return false;
    // An agent started by another agent, at whatever depth, is part of the upper one's session, so
    // its memory is not offered a second time.
    for (std::int32_t up : tree_.ancestors(pid))
        if (agent(up)) return false;
    return true;
}

std::vector<StaleTrees::Tree> StaleTrees::sessions() const {
    std::vector<Tree> out;
    for (const auto& process : table_)
        if (isSession(process.pid)) out.push_back(sum(process.pid, tree_.below(process.pid)));
    return out;
}

StaleTrees::Tree StaleTrees::app(std::int32_t pid) const {
    // The walk is given the session test so that an app, such as a terminal, is not charged for
    // memory that its sessions already report.
    return sum(pid, tree_.below(pid, [this](std::int32_t kid) { return isSession(kid); }));
}

StaleTrees::Tree StaleTrees::sum(std::int32_t top, std::vector<std::int32_t> pids) const {
    Tree tree{top, std::move(pids), 0, 0};
    for (std::int32_t pid : tree.pids) {
        if (auto it = at_.find(pid); it != at_.end()) {
            tree.gb += table_[it->second].gb;
            tree.swappedGB += table_[it->second].swappedGB;
        }
    }
    return tree;
}

}  // namespace tolvar
