#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "foundation/GitAnswers.hpp"
#include "foundation/Runners.hpp"

namespace tolvar {

// The version-control system that keeps a folder, and the questions answered by asking its tool.
// Every question blocks until the tools answer or their limits pass; a missing tool, a failed
// command or a folder that is no working copy gives the empty answer, never an error.
class VCS {
public:
    enum Value { git, hg, svn };

    constexpr VCS() = default;
    constexpr VCS(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // "git", "hg", "svn"; from text, exactly these three.
    std::string_view text() const;
    static std::optional<VCS> fromText(std::string_view text);
    // ".git", ".hg", ".svn".
    std::string_view markerName() const;

    struct Facts {
        std::optional<std::string> branch;  // never empty
        std::vector<std::string> commits;   // subjects since the date asked, newest first, at most 30
        int uncommitted = 0;
        bool operator==(const Facts&) const = default;
    };

    // A system and the root folder of its working copy.
    struct Location;

    // The system keeping `path` and its working copy's root: git's own answer first, then the
    // marker folders above the path.
    static std::optional<Location> find(const std::string& path);
    // The nearest folder at or above `above` holding ".git" (folder or file), ".hg" or ".svn"
    // (folders), tested in that order; never "/" itself, nothing above `limit` when given.
    static std::optional<Location> marker(const std::string& above, const std::optional<std::string>& limit);

    static Facts facts(VCS vcs, const std::string& root, Date since);

    // The given paths that the system does not keep (for git: the ones it ignores).
    static std::set<std::string> untracked(const std::vector<std::string>& paths, VCS vcs, const std::string& root);
    // The given paths that git ignores, or that lie inside an ignored folder. Never a path outside
    // the root or the root itself; untracked paths that no rule ignores are not in it. With
    // `answers`, git's answers from earlier runs are reused while the files they rest on (the
    // ignore rules, the index and, for a folder no rule names, every folder inside it) stand still.
    static std::set<std::string> gitUntracked(const std::vector<std::string>& paths, const std::string& root,
                                              GitAnswers* answers = nullptr);

    // The full path of the system's tool ("hg", "svn" in the usual folders, git's own place).
    std::optional<std::string> tool() const;

    // Runs hg or svn (git gives absent) with the inherited environment: the output as text with the
    // exit status; `runText` keeps only text from status 0.
    static std::optional<std::pair<std::string, int>> run(const std::vector<std::string>& arguments, VCS vcs,
                                                          double limit);
    static std::optional<std::string> runText(const std::vector<std::string>& arguments, VCS vcs, double limit);

    // The branch named by an svn relative URL such as "^/project/branches/topic".
    static std::optional<std::string> svnBranch(std::string_view relativeURL);

    // The process's environment with git's two variables, built once on first use.
    static const EnvironmentMap& gitEnvironment();

private:
    Value value_ = git;
};

struct VCS::Location {
    VCS vcs;
    std::string root;
    bool operator==(const Location& o) const { return vcs == o.vcs && root == o.root; }
};

TOLVAR_ENUM_DECL(VCS::Value);
void to_json(nlohmann::json& j, const VCS& v);
void from_json(const nlohmann::json& j, VCS& v);

}  // namespace tolvar
