#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "relief/FreeChoice.hpp"

namespace tolvar {

// The quick ways out that the menu offers while the computer struggles: stopping an AI server or
// a project's dev servers, and force quitting an app (hung ones first), with their questions. Pure.
namespace StrugglingMenu {

struct RunningApp {
    std::int32_t pid = 0;
    std::string name;
    std::string bundle;     // the app's id (its desktop-file id here)
    std::string program{};  // the file name of its executable, when known
    bool operator==(const RunningApp&) const = default;
};

struct ForceQuitOffer {
    RunningApp app;
    bool notResponding = false;
    bool operator==(const ForceQuitOffer&) const = default;
};

// At most two AI servers, then at most three dev projects, from choices made less than 300 s ago.
std::vector<FreeChoice> stops(const std::optional<FreeChoices>& choices, Date now);
std::pair<std::string, std::string> stopQuestion(const FreeChoice& choice);
// The start the pid's process had when one of the dev-project stops above offered it; nothing for
// a pid not offered in the last 300 s, or offered without its start (a choice read back): an
// answer may act only on the very process that was shown.
std::optional<std::uint64_t> offeredDevStart(const std::optional<FreeChoices>& choices, std::int32_t pid, Date now);
// Never Tolvar, the desktop's own programs (its shell and panels, the file manager, …), the Claude
// apps, or a name on the never list.
bool canForceQuit(const RunningApp& app, const std::vector<std::string>& never);
std::vector<ForceQuitOffer> forceQuitOffers(const std::vector<RunningApp>& apps, const std::set<std::int32_t>& hung,
                                            const std::vector<std::string>& never);
std::pair<std::string, std::string> forceQuitQuestion(const ForceQuitOffer& offer);

}  // namespace StrugglingMenu
}  // namespace tolvar
