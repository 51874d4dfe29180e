#include "drill/DiskRule.hpp"

#include <fnmatch.h>

#include <array>
#include <initializer_list>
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

// One pattern piece against one name, as fnmatch with no flags; a piece without wildcards,
// brackets or backslashes matches only itself, so it needs no fnmatch.
bool pieceMatches(std::string_view pattern, const std::string& name, std::string& buffer) {
    if (pattern.find_first_of("*?[\\") == std::string_view::npos) return pattern == name;
    buffer.assign(pattern);
    return ::fnmatch(buffer.c_str(), name.c_str(), 0) == 0;
}

// The folder that a pattern, made absolute and given in parts (each beginning with "/" or
// empty), names for the path's pieces: "/" and the path's first pieces, as many as the pattern has.
std::optional<std::string> named(std::initializer_list<std::string_view> parts,
                                 const std::vector<std::string>& pathPieces) {
    size_t count = 0;
    std::string buffer;
    for (auto part : parts) {
        size_t at = 0;
        while (at < part.size()) {
            size_t end = part.find('/', at);
            if (end == std::string_view::npos) end = part.size();
            if (end > at) {
                // A path with fewer pieces than the pattern is not covered.
                if (count == pathPieces.size() || !pieceMatches(part.substr(at, end - at), pathPieces[count], buffer))
                    return std::nullopt;
                ++count;
            }
            at = end + 1;
        }
    }
    if (count == 0) return std::nullopt;
    std::string folder;
    for (size_t i = 0; i < count; ++i) {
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

}  // namespace

std::optional<std::string> DiskRule::folder(const std::string& path, const std::string& home,
                                            const std::optional<std::string>& temp) const {
    return folder(piecesOf(path, '/'), home, temp);
}

std::optional<std::string> DiskRule::folder(const std::vector<std::string>& pathPieces, const std::string& home,
                                            const std::optional<std::string>& temp) const {
    // The rule's own place first, then its Linux twins.
    const std::string_view pattern = path;
    if (pattern.starts_with("~/")) {
        const std::string_view rest = pattern.substr(1);  // from its "/" on
        if (auto found = named({home, rest}, pathPieces)) return found;
        for (const auto& t : homeTwins) {
            if (!beginsWithPlace(rest.substr(1), t.place)) continue;
            for (auto twin : t.twins)
                if (!twin.empty())
                    if (auto found = named({home, "/", twin, rest.substr(1 + t.place.size())}, pathPieces))
                        return found;
        }
        return std::nullopt;
    }
    if (pattern.starts_with("$TMP/")) {
        const std::string_view rest = pattern.substr(4);
        if (temp)
            if (auto found = named({*temp, rest}, pathPieces)) return found;
        for (auto root : tempTwins)
            if (auto found = named({root, rest}, pathPieces)) return found;
        return std::nullopt;
    }
    return named({pattern}, pathPieces);
}

void to_json(json& j, const DiskRule& r) { writeFields(j, r); }
void from_json(const json& j, DiskRule& r) { readFields(j, r); }

}  // namespace tolvar
