#include "drill/DiskRule.hpp"

#include <fnmatch.h>

#include <array>
#include <string_view>
#include <vector>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(DiskRule::Keep, {DiskRule::Keep::newestVersion, "newest-version"},
                  {DiskRule::Keep::newestCopy, "newest-copy"})

DiskRule::DiskRule(std::string id, std::string path, std::optional<std::string> app, GrowthVerdict::Level level,
                   std::optional<Keep> keep, std::optional<bool> whenAppQuit, std::string why,
                   std::optional<std::string> keptWhy, std::optional<std::string> cost,
                   std::optional<std::string> advice)
    : id(std::move(id)),
      path(std::move(path)),
      app(std::move(app)),
      level(level),
      keep(keep),
      whenAppQuit(whenAppQuit),
      why(std::move(why)),
      keptWhy(std::move(keptWhy)),
      cost(std::move(cost)),
      advice(std::move(advice)) {}

namespace {

// The folder a pattern (already made absolute) names for the path's pieces.
std::optional<std::string> named(const std::string& pattern, const std::vector<std::string>& pathPieces) {
    const auto patternPieces = piecesOf(pattern, '/');
    if (patternPieces.empty() || pathPieces.size() < patternPieces.size()) return std::nullopt;
    for (size_t i = 0; i < patternPieces.size(); ++i)
        if (::fnmatch(patternPieces[i].c_str(), pathPieces[i].c_str(), 0) != 0) return std::nullopt;
    std::string folder;
    for (size_t i = 0; i < patternPieces.size(); ++i) {
        folder += '/';
        folder += pathPieces[i];
    }
    return folder;
}

// A home-relative macOS place and its Linux twins (each a path relative to the home folder).
struct HomeTwin {
    std::string_view place;
    std::array<std::string_view, 2> twins;
};
constexpr std::array<HomeTwin, 5> homeTwins{{
    {"Library/Caches", {".cache", {}}},
    {"Library/Application Support", {".config", ".local/share"}},
    {"Library/Logs", {".local/state", {}}},
    {"Library/Android/sdk", {"Android/Sdk", {}}},
    {".Trash", {".local/share/Trash", {}}},
}};
// The system's temporary roots beside the per-user temporary area.
constexpr std::array<std::string_view, 2> tempTwins{"/tmp", "/var/tmp"};

// `rest` (a pattern after "~/") with `place` at its start on a piece boundary.
bool beginsWithPlace(std::string_view rest, std::string_view place) {
    return rest.starts_with(place) && (rest.size() == place.size() || rest[place.size()] == '/');
}

// The absolute patterns a rule's pattern stands for: its own form first, then the Linux twins.
std::vector<std::string> expansions(const std::string& pattern, const std::string& home,
                                    const std::optional<std::string>& temp) {
    std::vector<std::string> out;
    if (pattern.starts_with("~/")) {
        const std::string_view rest = std::string_view(pattern).substr(2);
        out.push_back(home + pattern.substr(1));
        for (const auto& t : homeTwins) {
            if (!beginsWithPlace(rest, t.place)) continue;
            for (auto twin : t.twins)
                if (!twin.empty())
                    out.push_back(home + "/" + std::string(twin) + std::string(rest.substr(t.place.size())));
        }
        return out;
    }
    if (pattern.starts_with("$TMP/")) {
        const std::string rest = pattern.substr(4);
        if (temp) out.push_back(*temp + rest);
        for (auto root : tempTwins)
            if (!temp || piecesOf(*temp, '/') != piecesOf(root, '/')) out.push_back(std::string(root) + rest);
        return out;
    }
    out.push_back(pattern);
    return out;
}

}  // namespace

std::optional<std::string> DiskRule::folder(const std::string& path, const std::string& home,
                                            const std::optional<std::string>& temp) const {
    const auto pathPieces = piecesOf(path, '/');
    for (const auto& pattern : expansions(this->path, home, temp))
        if (auto found = named(pattern, pathPieces)) return found;
    return std::nullopt;
}

void to_json(json& j, const DiskRule& r) { writeFields(j, r); }
void from_json(const json& j, DiskRule& r) { readFields(j, r); }

}  // namespace tolvar
