#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "relief/AppTotal.hpp"
#include "relief/DevGroup.hpp"
#include "relief/StaleItem.hpp"

namespace tolvar {

// One thing the user may stop or quit to free memory: what it is, what it holds and what would
// be lost. Identified by `id` across computations. JSON keys in field order, all required.
struct FreeChoice {
    enum class Kind { aiServer, dev, session, app };

    std::string id;  // "ai:" + pid, "dev:" + project path, "session:" + stale item id, "app:" + bundle
    Kind kind = Kind::aiServer;
    std::string title;
    std::string detail;  // one line of facts
    double gb = 0;
    std::vector<std::int32_t> pids;  // the processes to stop or quit
    std::string risk;                // what the user loses by choosing it
    // Each pid's process start when the choice was made, in the order of `pids`, so an answer
    // can tell a process that took the pid since. Kept in memory only (the menu's copy carries
    // it); the file keeps its form, and a choice read back has none.
    std::vector<std::uint64_t> starts{};

    // "Quit" for an app, "Stop" for the rest.
    std::string_view action() const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("kind", s.kind);
        f("title", s.title);
        f("detail", s.detail);
        f("gb", s.gb);
        f("pids", s.pids);
        f("risk", s.risk);
    }

    bool operator==(const FreeChoice&) const = default;
};

TOLVAR_ENUM_DECL(FreeChoice::Kind);
void to_json(nlohmann::json& j, const FreeChoice& choice);
void from_json(const nlohmann::json& j, FreeChoice& choice);

// The choices on show, as the status record carries them: when first computed, and the list.
struct FreeChoices {
    static constexpr double freshSeconds = 300;

    Date at;
    std::vector<FreeChoice> choices;

    // Younger than five minutes.
    bool fresh(Date now) const { return now - at < freshSeconds; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("choices", s.choices);
    }

    bool operator==(const FreeChoices&) const = default;
};

void to_json(nlohmann::json& j, const FreeChoices& list);
void from_json(const nlohmann::json& j, FreeChoices& list);

// One local AI server process, an input of the choices.
struct AIServerProcess {
    std::int32_t pid = 0;
    std::string name;
    std::string tool;  // the known tool it belongs to
    double gb = 0;
    double idleSeconds = 0;  // since the tool was last busy
    bool operator==(const AIServerProcess&) const = default;
};

// The choices in four runs, never sorted across runs: up to three AI servers of 0.5 GB or more
// (largest first), the first four developer groups, the first three idle sessions among the
// stale items, and up to three apps of 0.5 GB or more with a pid whose name holds no skip name
// (in any case).
std::vector<FreeChoice> freeChoices(const std::vector<AIServerProcess>& aiServers, const std::vector<DevGroup>& dev,
                                    const std::vector<StaleItem>& sessions, const std::vector<AppTotal>& apps,
                                    const std::vector<std::string>& skipApps);

// Keeps a list on show current: the earlier order and ids, each with its fresh numbers; choices
// gone from the fresh list drop out and new ones are not added.
std::vector<FreeChoice> refreshed(const std::vector<FreeChoice>& earlier, const std::vector<FreeChoice>& fresh);

}  // namespace tolvar
