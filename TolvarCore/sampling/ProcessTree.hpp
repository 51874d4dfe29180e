#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tolvar {

// Who is below whom, from one reading of the process table (pids with their parents).
class ProcessTree {
public:
    struct Link {
        std::int32_t pid = 0;
        std::optional<std::int32_t> parent;
    };

    explicit ProcessTree(const std::vector<Link>& table);

    std::optional<std::int32_t> parent(std::int32_t pid) const;
    // Its parent, the parent's parent and so on, nearest first. A loop (a torn reading) ends it.
    std::vector<std::int32_t> ancestors(std::int32_t pid) const;
    // The process and its descendants, breadth first with children in table order, leaving out
    // those `skip` names and everything below them.
    std::vector<std::int32_t> below(std::int32_t top, const std::function<bool(std::int32_t)>& skip = nullptr) const;

private:
    std::unordered_map<std::int32_t, std::int32_t> parentOf_;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> childrenOf_;
};

}  // namespace tolvar
