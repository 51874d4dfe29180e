#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "foundation/DeviceKind.hpp"
#include "foundation/InstallerAction.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

// One card of advice: what is going on, what acting gains and risks, and the one action its
// button takes. Plain data; it has no stored form.
struct Suggestion {
    // What the card's button does, with what it acts on. Equal when the case and the payload are.
    struct Action {
        enum class Kind {
            quit,                 // Program
            slowDown,             // Program
            shutDown,             // DeviceKind
            reveal,               // path
            clearBuilds,          // build folders
            deleteSimulator,      // udid
            deleteDeviceSupport,  // support folder name
            deleteGrowth,         // grown folder id
            clearCheckpoints,     // checkpoint folder id
            open,                 // URL
            installers,           // InstallerAction
            clean,
            clearWorktrees,
            removeWorktrees,
            none,
        };
        using Payload =
            std::variant<std::monostate, Program, DeviceKind, std::string, std::vector<BuildFolder>, InstallerAction>;

        Kind kind = Kind::none;
        Payload payload;

        static Action quit(Program p) { return {Kind::quit, std::move(p)}; }
        static Action slowDown(Program p) { return {Kind::slowDown, std::move(p)}; }
        static Action shutDown(DeviceKind k) { return {Kind::shutDown, k}; }
        static Action reveal(std::string path) { return {Kind::reveal, std::move(path)}; }
        static Action clearBuilds(std::vector<BuildFolder> b) { return {Kind::clearBuilds, std::move(b)}; }
        static Action deleteSimulator(std::string udid) { return {Kind::deleteSimulator, std::move(udid)}; }
        static Action deleteDeviceSupport(std::string name) { return {Kind::deleteDeviceSupport, std::move(name)}; }
        static Action deleteGrowth(std::string id) { return {Kind::deleteGrowth, std::move(id)}; }
        static Action clearCheckpoints(std::string id) { return {Kind::clearCheckpoints, std::move(id)}; }
        static Action open(std::string url) { return {Kind::open, std::move(url)}; }
        static Action installers(InstallerAction a) { return {Kind::installers, a}; }
        static Action clean() { return {Kind::clean, {}}; }
        static Action clearWorktrees() { return {Kind::clearWorktrees, {}}; }
        static Action removeWorktrees() { return {Kind::removeWorktrees, {}}; }
        static Action none() { return {Kind::none, {}}; }

        bool operator==(const Action&) const = default;
    };

    // How safe the action is; also the order in which disk cards are grouped.
    enum class Safety : int { safe = 0, careful = 1, yours = 2 };

    std::string id;  // a kind prefix and its subject, unique within one list
    std::string title;
    std::string detail;
    std::optional<std::string> gain;
    std::string risk;  // "None." where nothing
    Action action;
    std::optional<Safety> safety;  // absent on every CPU, heat, memory and swap card

    // The word on the card's button; none for an action that only informs.
    std::optional<std::string> actionLabel() const;

    bool operator==(const Suggestion&) const = default;
};

inline constexpr Suggestion::Safety safetyAllCases[] = {Suggestion::Safety::safe, Suggestion::Safety::careful,
                                                        Suggestion::Safety::yours};

}  // namespace tolvar
