#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumText.hpp"

namespace tolvar {

// Work left idle that the user could close to get memory back: a coding-agent session (or one
// item for a tool's many sessions), an app nobody brought to the front for hours, or a window
// nobody looked at. A row of the status record's `stale` list, identified by `id`; the user
// decides what to close. Sizes are GB of 2^30 bytes.
struct StaleItem {
    enum class Kind { session, app, window };

    std::string id;  // "session-" + pid, "sessions-" + tool key, "app-" + pid, "window-" + pid + "-" + window id
    Kind kind = Kind::session;
    std::string title;     // the item's name as the user reads it
    double gb = 0;         // memory held; 0 for a window
    double swappedGB = 0;  // the part of it compressed or in swap; 0 for a window
    double idleSeconds = 0;
    std::int32_t pid = 0;                 // the process to act on
    std::optional<std::uint64_t> window;  // the window, for a window item
    std::vector<std::int32_t> pids;       // every process of a session item; empty otherwise

    StaleItem() = default;
    // Every field; without `pids` they stay empty.
    StaleItem(std::string id, Kind kind, std::string title, double gb, double swappedGB, double idleSeconds,
              std::int32_t pid, std::optional<std::uint64_t> window, std::vector<std::int32_t> pids = {});

    // How long it has been idle and what it holds: "Idle for 3 hours · holds 1.2 GB."
    std::string detail() const;
    // What closing it costs, in one sentence.
    std::string_view risk() const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("kind", s.kind);
        f("title", s.title);
        f("gb", s.gb);
        f("swappedGB", s.swappedGB);
        f("idleSeconds", s.idleSeconds);
        f("pid", s.pid);
        f("window", s.window);
        f("pids", s.pids);
    }

    bool operator==(const StaleItem&) const = default;
};

// "session", "app", "window"; any other text does not read.
TOLVAR_ENUM_DECL(StaleItem::Kind);

void to_json(nlohmann::json& j, const StaleItem& item);
void from_json(const nlohmann::json& j, StaleItem& item);

}  // namespace tolvar
