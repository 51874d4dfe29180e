#pragma once
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sampling/ProcessTree.hpp"

namespace tolvar {

// The stale work's view of the process table: each coding session's own process (an agent with
// no agent above it) with everything below it, and each app with what is below it that is not
// a session's.
class StaleTrees {
public:
    struct Process {
        std::int32_t pid = 0;
        std::optional<std::int32_t> parent;
        double gb = 0;
        double swappedGB = 0;
        bool agent = false;  // a coding agent's process by the stale-work rules
    };
    struct Tree {
        std::int32_t top = 0;
        std::vector<std::int32_t> pids;  // the top first, then breadth first
        double gb = 0;
        double swappedGB = 0;
        bool operator==(const Tree&) const = default;
    };

    explicit StaleTrees(std::vector<Process> table);

    bool isSession(std::int32_t pid) const;
    // The sessions in table order.
    std::vector<Tree> sessions() const;
    // An app's process with what is below it, leaving out the sessions below it and theirs.
    Tree app(std::int32_t pid) const;

private:
    Tree sum(std::int32_t top, std::vector<std::int32_t> pids) const;
    std::vector<Process> table_;
    std::unordered_map<std::int32_t, std::size_t> at_;  // pid -> index in the table
    ProcessTree tree_;
};

}  // namespace tolvar
