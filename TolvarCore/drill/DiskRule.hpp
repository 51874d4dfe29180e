#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "drill/GrowthLeaf.hpp"
#include "foundation/EnumText.hpp"

namespace tolvar {

// What a well-known folder of another program is, whose it is, how free the system is to delete
// it and what deleting it costs. A plain value; absent optional fields are left out when written.
struct DiskRule {
    // Which member stays when the folder holds several versions or copies.
    enum class Keep { newestVersion, newestCopy };

    std::string id;
    // The folder's pattern: pieces matched one by one with fnmatch; "~/" is the home folder,
    // "$TMP/" the per-user temporary area.
    std::string path;
    std::optional<std::string> app;
    GrowthVerdict::Level level = GrowthVerdict::Level::unknown;
    std::optional<Keep> keep;
    std::optional<bool> whenAppQuit;  // carried with the rule; nothing here reads it
    std::optional<bool> checkpoints;  // the folder holds a program's checkpoints of AI edits
    std::string why;
    std::optional<std::string> keptWhy;
    std::optional<std::string> cost;
    std::optional<std::string> advice;

    DiskRule() = default;
    // Every field but `checkpoints`, which stays absent.
    DiskRule(std::string id, std::string path, std::optional<std::string> app, GrowthVerdict::Level level,
             std::optional<Keep> keep, std::optional<bool> whenAppQuit, std::string why,
             std::optional<std::string> keptWhy = std::nullopt, std::optional<std::string> cost = std::nullopt,
             std::optional<std::string> advice = std::nullopt);

    // The folder this rule names that holds `path` (an absolute path), or nothing. `home` stands
    // for "~", `temp` (when given) for "$TMP". The Linux places of the macOS ones a pattern names
    // are looked at too, after it: ~/.cache for ~/Library/Caches, ~/.config and ~/.local/share
    // for ~/Library/Application Support, /tmp and /var/tmp for the temporary area, and so on.
    std::optional<std::string> folder(const std::string& path, const std::string& home,
                                      const std::optional<std::string>& temp) const;
    // The same for a path already split at "/" (empty pieces left out), so that matching many
    // rules splits the path once.
    std::optional<std::string> folder(const std::vector<std::string>& pathPieces, const std::string& home,
                                      const std::optional<std::string>& temp) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("path", s.path);
        f("app", s.app);
        f("level", s.level);
        f("keep", s.keep);
        f("whenAppQuit", s.whenAppQuit);
        f("checkpoints", s.checkpoints);
        f("why", s.why);
        f("keptWhy", s.keptWhy);
        f("cost", s.cost);
        f("advice", s.advice);
    }
    bool operator==(const DiskRule&) const = default;
};

TOLVAR_ENUM_DECL(DiskRule::Keep);
void to_json(nlohmann::json& j, const DiskRule& r);
void from_json(const nlohmann::json& j, DiskRule& r);

}  // namespace tolvar
