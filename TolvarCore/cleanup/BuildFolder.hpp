#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// One rebuildable build-output folder as measured. Sizes in GB of 2^30 bytes.
struct BuildFolder {
    std::string path;         // absolute; the record's identity
    std::string project;      // the project's display name
    std::string projectPath;  // the project or worktree folder that holds it
    std::string kind;         // the rule's kind text, or the finder's fixed one
    double gb = 0;
    double idleDays = 0;
    std::optional<double> privateGB;  // the part not shared with clones, when measured
    std::optional<bool> spare;        // set by the finders of spare and idle output

    const std::string& id() const { return path; }
    // What clearing the folder gives back.
    double freesGB() const { return privateGB.value_or(gb); }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("project", s.project);
        f("projectPath", s.projectPath);
        f("kind", s.kind);
        f("gb", s.gb);
        f("idleDays", s.idleDays);
        f("privateGB", s.privateGB);
        f("spare", s.spare);
    }
    bool operator==(const BuildFolder&) const = default;
};

void to_json(nlohmann::json& j, const BuildFolder& b);
void from_json(const nlohmann::json& j, BuildFolder& b);

}  // namespace tolvar
