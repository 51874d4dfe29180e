#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"

namespace tolvar {

// One conversation that another coding tool had in a folder: which tool, which conversation,
// where, when it was last active and how to get back to it.
struct AgentTrace {
    std::string tool;  // the tool's display name ("Codex", "Gemini CLI", an editor's label, ...)
    std::string id;    // the conversation's id within the tool; for searched stores the file's path
    std::string title;
    std::string folder;  // the project folder as the tool recorded it
    Date lastActive;
    bool archived = false;
    std::optional<std::string> resume;  // a shell line that resumes the conversation
    std::optional<std::string> app;     // the desktop application that shows it

    bool operator==(const AgentTrace&) const = default;

    // The trace's folder is `folder` or lies inside it; exact characters, no normalising.
    bool belongs(std::string_view folder) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("tool", s.tool);
        f("id", s.id);
        f("title", s.title);
        f("folder", s.folder);
        f("lastActive", s.lastActive);
        f("archived", s.archived);
        f("resume", s.resume);
        f("app", s.app);
    }
};

// The shared coders' form: "resume" and "app" left out when absent; every other key required.
void to_json(nlohmann::json& j, const AgentTrace& t);
void from_json(const nlohmann::json& j, AgentTrace& t);

// `path` equals `folder` or begins with it followed by "/".
bool pathWithin(std::string_view path, std::string_view folder);

}  // namespace tolvar
