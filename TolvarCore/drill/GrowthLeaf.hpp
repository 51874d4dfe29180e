#pragma once
#include <algorithm>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"

namespace tolvar {

struct DiskRule;

// The judgement on one finding: whether it may go, and why.
struct GrowthVerdict {
    enum class Level { disposable, suggest, yours, unknown, keep };

    Level level = Level::unknown;
    std::string why;
    std::optional<std::string> cost;
    std::optional<std::string> advice;
    std::optional<std::string> rule;  // the disk rule that decided

    // Folder names whose contents a tool makes again.
    static const std::set<std::string>& rebuildableNames();

    // Judging one finding (GrowthVerdict.hpp): by the built-in tables when no disk rule covers
    // it, else by the rule.
    struct Facts;
    struct RuleFacts;
    static GrowthVerdict judge(const Facts& finding);
    static GrowthVerdict fromRule(const DiskRule& rule, const RuleFacts& finding);

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("level", s.level);
        f("why", s.why);
        f("cost", s.cost);
        f("advice", s.advice);
        f("rule", s.rule);
    }
    bool operator==(const GrowthVerdict&) const = default;
};

// What one path a finding would delete was when the drill looked at it: a deletion goes ahead
// only while the path still is that item and, for a folder, nothing in it changed since `at`.
struct GrowthSeen {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string kind;  // "file", "folder", "link" or "other"
    Date at;           // when the look began
    // Its birth (`items::birthText`); absent in records written before it was kept, which are
    // checked by device and inode.
    std::optional<std::string> born{};

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("device", s.device);
        f("inode", s.inode);
        f("kind", s.kind);
        f("at", s.at);
        f("born", s.born);
    }
    bool operator==(const GrowthSeen&) const = default;
};

// One finding of a drill: a folder that grew, a group of copies, older versions, or a change in a
// place the system may not measure. Sizes in GB of 2^30 bytes.
struct GrowthLeaf {
    enum class Kind { grew, copies, olderVersions, protected_ };

    std::string id;
    Kind kind = Kind::grew;
    std::string path;
    std::string name;
    double gb = 0;
    std::optional<double> privateGB;
    double newGB = 0;
    std::optional<double> grewGB;
    std::optional<Date> baselineAt;
    std::optional<std::string> app;
    bool appRunning = false;
    std::optional<std::string> writer;
    std::optional<std::vector<std::string>> members;
    std::optional<Date> lastRead;
    GrowthVerdict verdict;
    // Each path of `deletes()` as the drill saw it; absent in results of earlier versions.
    std::optional<std::vector<GrowthSeen>> seen{};

    // The larger of the new bytes and the growth over the baseline.
    double growthGB() const { return std::max(newGB, grewGB.value_or(0)); }
    // What deleting frees: copies keep one of n (each taken at the average size).
    double freesGB() const;
    // What deleting removes: copies all but the first member, older versions every member.
    std::vector<std::string> deletes() const;
    // May be offered for deletion: disposable or suggested, its app not running, something to delete.
    bool canDelete() const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("kind", s.kind);
        f("path", s.path);
        f("name", s.name);
        f("gb", s.gb);
        f("privateGB", s.privateGB);
        f("newGB", s.newGB);
        f("grewGB", s.grewGB);
        f("baselineAt", s.baselineAt);
        f("app", s.app);
        f("appRunning", s.appRunning);
        f("writer", s.writer);
        f("members", s.members);
        f("lastRead", s.lastRead);
        f("verdict", s.verdict);
        f("seen", s.seen);
    }
    bool operator==(const GrowthLeaf&) const = default;
};

TOLVAR_ENUM_DECL(GrowthVerdict::Level);
TOLVAR_ENUM_DECL(GrowthLeaf::Kind);
void to_json(nlohmann::json& j, const GrowthVerdict& v);
void from_json(const nlohmann::json& j, GrowthVerdict& v);
void to_json(nlohmann::json& j, const GrowthLeaf& l);
void to_json(nlohmann::json& j, const GrowthSeen& s);
void from_json(const nlohmann::json& j, GrowthSeen& s);
void from_json(const nlohmann::json& j, GrowthLeaf& l);

}  // namespace tolvar
