#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// One rebuildable build-output folder as measured. Its identity is its path.
struct BuildFolder {
    std::string path;
    std::string project;      // the project's display name
    std::string projectPath;  // the project or worktree folder holding it
    std::string kind;         // "Rust build", "CMake build (CLion)", …
    double gb = 0;            // allocated, in 2^30 bytes
    double idleDays = 0;
    std::optional<double> privateGB;  // the part not shared with clones, when measured
    std::optional<bool> spare;        // true for output the spare-build cleaner clears

    const std::string& id() const { return path; }
    // What clearing it gives back.
    double freesGB() const { return privateGB.value_or(gb); }
    bool operator==(const BuildFolder&) const = default;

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
};

void to_json(nlohmann::json& j, const BuildFolder& folder);
void from_json(const nlohmann::json& j, BuildFolder& folder);

}  // namespace tolvar
