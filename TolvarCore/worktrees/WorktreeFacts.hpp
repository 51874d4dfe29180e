#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

// What git status said of one worktree, kept with the stamp it was asked under, so that a listing
// while neither the head nor the latest git activity moved asks git nothing. The size cache saves
// these per worktree path.
struct WorktreeFacts {
    std::string stamp;  // head commit, a blank, the time of the latest git activity
    int changed = 0;
    int untracked = 0;
    std::vector<std::string> keep;
    std::optional<std::vector<std::string>> newFiles;
    std::optional<std::vector<std::string>> builds;
    std::optional<std::vector<std::string>> releases;
    std::optional<std::vector<std::string>> junk;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("stamp", s.stamp);
        f("changed", s.changed);
        f("untracked", s.untracked);
        f("keep", s.keep);
        f("newFiles", s.newFiles);
        f("builds", s.builds);
        f("releases", s.releases);
        f("junk", s.junk);
    }
    bool operator==(const WorktreeFacts&) const = default;
};

void to_json(nlohmann::json& j, const WorktreeFacts& t);
void from_json(const nlohmann::json& j, WorktreeFacts& t);

}  // namespace tolvar
