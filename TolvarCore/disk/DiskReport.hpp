#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "disk/CheckpointFolder.hpp"
#include "disk/DiskExtras.hpp"
#include "drill/DrillResult.hpp"
#include "foundation/Date.hpp"
#include "worktrees/Worktree.hpp"

namespace tolvar {

// One look at the disk as a plain value; the status record carries a cut-down copy under "disk".
// Sizes in GB of 2^30 bytes.
struct DiskReport {
    // One measured known folder.
    struct Spot {
        std::string name;
        std::string path;
        std::string kind;  // a DiskSpot::Kind's text
        double gb = 0;
        std::optional<double> privateGB;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("name", s.name);
            f("path", s.path);
            f("kind", s.kind);
            f("gb", s.gb);
            f("privateGB", s.privateGB);
        }
        bool operator==(const Spot&) const = default;
    };

    // One place that grew.
    struct Growth {
        std::string name;
        double gb = 0;
        Date since;
        std::optional<std::string> note;  // words shown after the size

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("name", s.name);
            f("gb", s.gb);
            f("since", s.since);
            f("note", s.note);
        }
        bool operator==(const Growth&) const = default;
    };

    // A folder that holds worktrees.
    struct Group {
        std::string name;
        std::string path;
        std::int64_t count = 0;
        double gb = 0;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("name", s.name);
            f("path", s.path);
            f("count", s.count);
            f("gb", s.gb);
        }
        bool operator==(const Group&) const = default;
    };

    // A worktree that is kept, and why.
    struct Kept {
        std::string name;
        std::string why;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("name", s.name);
            f("why", s.why);
        }
        bool operator==(const Kept&) const = default;
    };

    Date at;
    double seconds = 0;
    std::vector<Spot> spots;          // largest first
    std::vector<Worktree> worktrees;  // largest total first; published: only those that may be tidied
    std::vector<Growth> growth;       // grew within 7 days, largest first
    std::optional<double> fillPerDay;
    std::optional<double> daysLeft;
    std::optional<std::int64_t> cardCount;
    std::optional<double> cardSeconds;
    std::vector<Group> groupList;               // filled only on the published copy
    std::int64_t worktreeCount = 0;             // likewise
    std::optional<std::vector<Kept>> keptList;  // likewise
    std::optional<bool> updateWaiting;
    std::optional<std::vector<Growth>> recent;  // grew within a day, largest first
    std::optional<std::vector<DeviceSupportFolder>> oldDeviceSupport;
    std::optional<std::vector<BuildFolder>> idleFlutter;
    std::optional<std::vector<CheckpointFolder>> checkpoints;
    std::optional<DrillResult> drill;

    DiskReport() = default;
    // A new report begun at `now`.
    explicit DiskReport(Date now) : at(now) {}

    // Done with and holding at least 0.01 GB of builds: their packages and builds may be cleared.
    std::vector<Worktree> finished(Date now) const;
    // Done with, nothing new, nothing ignored worth keeping.
    std::vector<Worktree> removable(Date now) const;
    // Done with and nothing new; what git ignores is moved to the Trash first.
    std::vector<Worktree> removableMovingData(Date now) const;
    // The stored rows when present; otherwise every kept worktree with its first reason,
    // merged ones first, then the larger first.
    std::vector<Kept> kept(Date now) const;
    // The stored groups when there are any; otherwise the worktrees grouped by their parent
    // folder and repository, largest first (equal sizes keep the order first seen). Labels
    // shorten the home folder to "~".
    std::vector<Group> groups() const;
    std::vector<Group> groups(const std::string& home) const;
    // The copy that is published: groups of at least 0.05 GB, the count, at most 50 kept rows,
    // and only the worktrees that may be tidied, each without its lists of builds.
    DiskReport slim(Date now) const;
    DiskReport slim(Date now, const std::string& home) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("seconds", s.seconds);
        f("spots", s.spots);
        f("worktrees", s.worktrees);
        f("growth", s.growth);
        f("fillPerDay", s.fillPerDay);
        f("daysLeft", s.daysLeft);
        f("cardCount", s.cardCount);
        f("cardSeconds", s.cardSeconds);
        f("groupList", s.groupList);
        f("worktreeCount", s.worktreeCount);
        f("keptList", s.keptList);
        f("updateWaiting", s.updateWaiting);
        f("recent", s.recent);
        f("oldDeviceSupport", s.oldDeviceSupport);
        f("idleFlutter", s.idleFlutter);
        f("checkpoints", s.checkpoints);
        f("drill", s.drill);
    }
    bool operator==(const DiskReport&) const = default;
};

void to_json(nlohmann::json& j, const DiskReport::Spot& s);
void from_json(const nlohmann::json& j, DiskReport::Spot& s);
void to_json(nlohmann::json& j, const DiskReport::Growth& g);
void from_json(const nlohmann::json& j, DiskReport::Growth& g);
void to_json(nlohmann::json& j, const DiskReport::Group& g);
void from_json(const nlohmann::json& j, DiskReport::Group& g);
void to_json(nlohmann::json& j, const DiskReport::Kept& k);
void from_json(const nlohmann::json& j, DiskReport::Kept& k);
void to_json(nlohmann::json& j, const DiskReport& r);
void from_json(const nlohmann::json& j, DiskReport& r);

}  // namespace tolvar
