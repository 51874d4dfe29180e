#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

// The four kinds of known developer tools, in this order.
enum class ToolKind { agent, aiServer, editor, browser };
TOLVAR_ENUM_DECL(ToolKind);

inline constexpr std::array<ToolKind, 4> toolKindAllCases{ToolKind::agent, ToolKind::aiServer, ToolKind::editor,
                                                          ToolKind::browser};
std::string_view rawValue(ToolKind kind);
std::optional<ToolKind> toolKind(std::string_view rawValue);
// "Coding agents", "Local AI servers", "Editors", "Browsers".
std::string_view label(ToolKind kind);
// What Tolvar does with tools of this kind, as shown to people.
std::string_view policy(ToolKind kind);

// One known developer tool and how its processes are recognised.
struct KnownTool {
    std::string name;
    ToolKind kind = ToolKind::agent;
    std::vector<std::string> contains;  // lower-case fragments of "name | path"
    std::vector<std::string> exact;     // lower-case program names
    bool operator==(const KnownTool&) const = default;
};

struct KnownTools {
    // The 41 tools; the first that matches wins.
    static const std::vector<KnownTool>& all();
    // The tool a process belongs to, from its display name and executable path.
    static std::optional<KnownTool> identify(std::string_view name, std::string_view path);
    // The same answer as a pointer into all() (nullptr when none), without copying.
    static const KnownTool* identifyRef(std::string_view name, std::string_view path);
    // Offset of the first occurrence of needle in haystack (bytes); absent when the needle is
    // empty, longer than the haystack or not found.
    static std::optional<std::size_t> find(std::string_view haystack, std::string_view needle);
};

// Whether a process is a coding-agent session's own process.
bool isSessionProcess(const KnownTool* tool, bool isApp);
bool isSessionProcess(const std::optional<KnownTool>& tool, bool isApp);

// One row of the status record's per-tool usage.
struct ToolUsage {
    std::string name;
    ToolKind kind = ToolKind::agent;
    int processes = 0;
    double gb = 0;
    double cpuPercent = 0;
    double idleSeconds = 0;
    std::vector<Program> top;  // biggest first, at most 5

    const std::string& id() const { return name; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("name", s.name);
        f("kind", s.kind);
        f("processes", s.processes);
        f("gb", s.gb);
        f("cpuPercent", s.cpuPercent);
        f("idleSeconds", s.idleSeconds);
        f("top", s.top);
    }

    bool operator==(const ToolUsage&) const = default;
};

void to_json(nlohmann::json& j, const ToolUsage& t);
void from_json(const nlohmann::json& j, ToolUsage& t);

// Sums processes per tool: rows by memory, largest first (ties keep their first-seen order).
std::vector<ToolUsage> groupTools(const std::vector<std::pair<Program, KnownTool>>& programs);

// Remembers since when each tool has been idle without a break.
struct ToolIdle {
    std::map<std::string, Date> since;
    std::vector<ToolUsage> update(std::vector<ToolUsage> rows, double idleCPUPercent, Date now);
};

}  // namespace tolvar
