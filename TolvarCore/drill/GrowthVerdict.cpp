/*
 * Judges whether a disk finding may be offered for deletion, and words the reason, the cost and
 * the advice. judge runs a chain of tests in which the first match returns: those that hold a
 * finding back as the user's own come before those that suggest deleting it, so their order is
 * part of the result. fromRule starts from a matched disk rule's level instead and makes it
 * stricter when a path may not be deleted, the finding is kept or its app is running. appName
 * works apart from both and finds the owner from the pieces of the path.
 */
#include "drill/GrowthVerdict.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "drill/DiskRule.hpp"
#include "drill/GrowthDrill.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

namespace {

using Level = GrowthVerdict::Level;
using Kind = GrowthLeaf::Kind;

// The rest of the path after "home/", when the path lies below the home folder.
std::optional<std::string> belowHome(const std::string& path, const std::string& home) {
    // The slash must follow home directly: with home "/home/me", "/home/me/x" gives "x" but
    // "/home/men/x" gives none. The size test comes first because it keeps the index in range; it
    // also rules out the home folder itself, with or without a final slash.
    if (home.empty() || path.size() <= home.size() + 1 || !startsWith(path, home) || path[home.size()] != '/')
        return std::nullopt;
    return path.substr(home.size() + 1);
}

// Unlike belowHome, this accepts the place itself. "Android" matches "Android" and "Android/Sdk"
// but not "AndroidOld", since a slash must follow the place.
bool isOrInside(std::string_view rest, std::string_view place) {
    return rest == place || (rest.size() > place.size() && startsWith(rest, place) && rest[place.size()] == '/');
}

// Entries are lower case and without the dot, because judge looks up the lowercased extension.
const std::set<std::string>& dataExtensions() {
    static const std::set<std::string> extensions{
        "db",  "sqlite", "sqlite3", "realm", "vmdk", "qcow2", "vdi",           "sparsebundle", "sparseimage", "dmg",
        "env", "key",    "pem",     "p12",   "raw",  "img",   "photoslibrary", "fcpbundle",    "logicx"};
    return extensions;
}

// The text after the last "." of the last component; a name that only begins with a dot has none.
std::string extensionOf(const std::string& path) {
    // Cutting to the last component first keeps a dot in a folder name out of it: "v1.2/data" has
    // no extension, where a search of the whole path would give "2/data".
    auto name = std::string_view(path).substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return std::string(name.substr(dot + 1));
}

// Seconds in 30 days: growth nothing read for this long gets a note.
constexpr double unreadAfter = 2'592'000;

// None when the last read is unknown or too recent, so a returned count is at least 30. Part days
// are dropped: 3,000,000 seconds is 34.7 days and gives 34.
std::optional<long long> unreadDays(const std::optional<Date>& lastRead, Date now) {
    if (!lastRead || now - *lastRead < unreadAfter) return std::nullopt;
    return static_cast<long long>(floorOf((now - *lastRead) / 86'400));
}

// Places are relative to the home folder and matched from its start, so "Android" does not catch
// "Library/Android". rawAppName takes the first match.
const std::vector<std::pair<std::string, std::string>>& knownOwnerPlaces() {
    static const std::vector<std::pair<std::string, std::string>> places{
        {"Library/Developer/Xcode", "Xcode"},
        {"Library/Developer/CoreSimulator", "Simulator"},
        {"Library/Android", "Android Studio"},
        {".android", "Android Studio"},
        {".gradle", "Gradle"},
        {".npm", "npm"},
        {".ollama", "Ollama"},
        {".cache/huggingface", "Hugging Face"},
        {".docker", "Docker"},
        {".orbstack", "OrbStack"},
        {"Library/Containers/com.docker.docker", "Docker"},
        // Where this computer keeps the Android tools.
        {"Android", "Android Studio"}};
    return places;
}

// Keys are what follows "com.apple." in a bundle ID, either its third part or the whole remainder;
// "dt.Xcode" can only be found as a remainder.
const std::map<std::string, std::string>& appleAppNames() {
    static const std::map<std::string, std::string> names{
        {"MobileSMS", "Messages"}, {"mail", "Mail"},     {"Safari", "Safari"}, {"Photos", "Photos"},
        {"Music", "Music"},        {"TV", "TV"},         {"iCal", "Calendar"}, {"Notes", "Notes"},
        {"FaceTime", "FaceTime"},  {"finder", "Finder"}, {"dt.Xcode", "Xcode"}};
    return names;
}

// Words that say nothing about which app it is. They are looked up lowercased, so new entries must
// be lower case.
const std::set<std::string>& genericBundleWords() {
    static const std::set<std::string> words{"client", "app",   "desktop", "helper", "agent",
                                             "mac",    "macos", "osx",     "main",   "electron"};
    return words;
}

// Empty text fails, which is how isBundleLike turns down a name with nothing between two dots.
bool allOf(std::string_view text, bool (*ok)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), ok);
}

// "^[a-z0-9-]+\.[A-Za-z0-9-]+\.[A-Za-z0-9._-]+$": the first two parts hold no ".", so they end
// at the first two dots.
bool isBundleLike(std::string_view piece) {
    // "com.example.app.helper" splits into "com", "example" and "app.helper", as only the last
    // part may hold further dots. A capital in the first part is enough to fail.
    auto first = piece.find('.');
    if (first == std::string_view::npos) return false;
    auto second = piece.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    auto lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    auto rest = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    };
    return allOf(piece.substr(0, first), lower) && allOf(piece.substr(first + 1, second - first - 1), word) &&
           allOf(piece.substr(second + 1), rest);
}

std::vector<std::string> dotParts(const std::string& piece) { return piecesOf(piece, '.'); }

// The piece must have passed isBundleLike: its first two parts are then not empty, which the use
// of parts[1] below relies on.
std::optional<std::string> ownerOfBundlePiece(const std::string& piece, const std::vector<DrillRequest::App>& running) {
    const DrillRequest::App* best = nullptr;
    for (const auto& app : running) {
        if (app.bundleID.empty()) continue;
        // The added dot stops "com.example.app" from claiming "com.example.apple".
        if (piece != app.bundleID && !startsWith(piece, app.bundleID + ".")) continue;
        // The longest ID wins, whatever the order of the running apps. With "com.example.app" and
        // "com.example.app.beta" both running, "com.example.app.beta.cache" belongs to the second.
        if (best == nullptr || app.bundleID.size() > best->bundleID.size()) best = &app;
    }
    if (best != nullptr) return best->name;

    auto parts = dotParts(piece);
    if (parts.size() >= 2 && parts[0] == "com" && parts[1] == "apple") {
        const auto& names = appleAppNames();
        // The third part is tried before the whole remainder, so "com.apple.Safari.History" gives
        // Safari at once, while "com.apple.dt.Xcode" finds nothing under "dt" and needs the second
        // lookup.
        if (parts.size() >= 3)
            if (auto it = names.find(parts[2]); it != names.end()) return it->second;
        auto second = piece.find('.', piece.find('.') + 1);
        if (second != std::string::npos)
            if (auto it = names.find(piece.substr(second + 1)); it != names.end()) return it->second;
    }

    // With no running app or known name to go by, the third part serves as the name, or the second
    // when the third is missing or generic: "com.example.editor" gives "Editor",
    // "com.example.desktop" gives "Example". Only a plain a to z first letter is raised.
    std::string part = parts.size() >= 3 ? parts[2] : parts.back();
    if (parts.size() < 3 || genericBundleWords().count(lowercased(part))) part = parts[1];
    if (!part.empty() && part[0] >= 'a' && part[0] <= 'z') part[0] = static_cast<char>(part[0] - 'a' + 'A');
    return part;
}

// Format characters out, then blanks (space separators and tabs) off both ends.
std::string tidied(const std::string& name) {
    // Format characters, such as invisible direction marks, go first; one standing at an end would
    // otherwise shield the blanks behind it from the trim.
    std::string kept;
    for (char32_t c : codePoints(name))
        if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_CF) appendCodePoint(kept, c);
    return trimmedOfBlanks(kept);
}

std::optional<std::string> rawAppName(const std::string& path, const std::string& home,
                                      const std::vector<DrillRequest::App>& running) {
    // A path outside the home folder is searched whole, so bundle-like pieces are found there too.
    // The sources below are tried from the most specific to the most general, and the outermost
    // bundle-like piece wins over later ones.
    const std::string relative = belowHome(path, home).value_or(path);
    const auto pieces = piecesOf(relative, '/');
    for (const auto& piece : pieces)
        if (isBundleLike(piece)) return ownerOfBundlePiece(piece, running);
    // The bounds keep both neighbours in range. "Library/Caches/Foo/x" gives "Foo", and
    // "Library/Caches" alone gives nothing here.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
        if ((pieces[i] == "Application Support" || pieces[i] == "Caches") && pieces[i - 1] == "Library")
            return pieces[i + 1];
    // This has to come before the general .cache rule, or ".cache/huggingface" would be named by
    // its folder instead of "Hugging Face".
    for (const auto& [place, app] : knownOwnerPlaces())
        if (isOrInside(relative, place)) return app;
    // This computer keeps an app's caches and data in its folders under ~/.cache, ~/.config and
    // ~/.local/share.
    if (pieces.size() >= 2 && (pieces[0] == ".cache" || pieces[0] == ".config")) return pieces[1];
    if (pieces.size() >= 3 && pieces[0] == ".local" && pieces[1] == "share") return pieces[2];
    return std::nullopt;
}

// Only what lies below the folder counts, not the folder itself, with or without a final slash. An
// empty folder matches nothing.
bool beginsWithFolder(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && startsWith(path, folder) && path[folder.size()] == '/';
}

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The user's caches folder when it is set elsewhere than ~/.cache.
std::optional<std::string> cacheHome() {
    // A relative value is ignored. Trailing slashes are cut because beginsWithFolder expects the
    // slash right after the folder's text, and "/x/cache/" would match nothing.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache == nullptr || cache[0] != '/') return std::nullopt;
    return withoutTrailingSlashes(cache);
}

bool isCache(const std::string& path, const std::optional<std::string>& relative,
             const std::vector<std::string>& roots) {
    if (relative && (startsWith(*relative, "Library/Caches/") || startsWith(*relative, ".cache/"))) return true;
    if (auto cache = cacheHome(); cache && beginsWithFolder(path, *cache)) return true;
    // Index 0 is the home folder, so the loop starts at 1. Below the later roots "C" counts as
    // caches, while isTemporary takes "T" and "X".
    for (std::size_t i = 1; i < roots.size(); ++i)
        if (startsWith(path, roots[i] + "/C/")) return true;
    return false;
}

bool isTemporary(const std::string& path, const std::optional<std::string>& relative,
                 const std::vector<std::string>& roots) {
    // These areas are tested before the home check, so they count as temporary even when they lie
    // below the home folder.
    for (std::size_t i = 1; i < roots.size(); ++i)
        if (startsWith(path, roots[i] + "/T/") || startsWith(path, roots[i] + "/X/")) return true;
    // A home folder kept inside a temporary folder (a sandbox's) is judged as a home.
    if (relative) return false;
    // The empty list leaves just the computer's own areas. Passing the roots would make everything
    // below them temporary, not only their "T" and "X".
    for (const auto& folder : GrowthDrill::temporaryRoots({}))
        if (beginsWithFolder(path, folder)) return true;
    return false;
}

GrowthVerdict verdict(Level level, std::string why, std::optional<std::string> cost = std::nullopt) {
    GrowthVerdict v;
    v.level = level;
    v.why = std::move(why);
    v.cost = std::move(cost);
    return v;
}

}  // namespace

namespace GrowthDrill {

std::optional<std::string> appName(const std::string& path, const std::string& home,
                                   const std::vector<DrillRequest::App>& running) {
    auto name = rawAppName(path, home, running);
    if (!name) return std::nullopt;
    return tidied(*name);
}

std::vector<std::string> temporaryRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < roots.size(); ++i) out.push_back(roots[i]);
    out.push_back("/tmp");
    out.push_back("/var/tmp");
    // A TMPDIR of "/" is left out, since it names the whole disk. Slashes are cut before the
    // duplicate check, so "/tmp/" is recognised as the "/tmp" already listed.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/' && tmp[1] != '\0') {
        auto folder = withoutTrailingSlashes(tmp);
        if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
    return out;
}

}  // namespace GrowthDrill

GrowthVerdict GrowthVerdict::judge(const Facts& f) {
    const auto relative = belowHome(f.path, f.home);
    const auto pieces = piecesOf(relative.value_or(f.path), '/');
    const std::string appWords = f.app.value_or("its app");
    const std::string appStart = f.app.value_or("The app");
    // Empty unless the app runs, and it begins with a space, so the reasons below can append it
    // without a test.
    const std::string quitNote = f.running ? " once " + appWords + " quits" : "";

    if (f.kind == Kind::protected_ || GrowthDrill::isProtected(f.path, f.home))
        return verdict(Level::yours, "the system protects this folder; only you or its app should clear it");
    if (relative && !pieces.empty()) {
        const auto& folders = GrowthDrill::userFolders();
        // Only the first component below home is compared, so a folder of the same name deeper
        // down doesn't make a finding the user's here.
        if (std::find(folders.begin(), folders.end(), pieces[0]) != folders.end())
            return verdict(Level::yours, "it's in your " + pieces[0] + " folder");
        // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole text is used.
        if (auto moved = GrowthDrill::movedUserFolder(f.path, f.home))
            return verdict(Level::yours, "it's in your " + moved->substr(moved->rfind('/') + 1) + " folder");
    }
    // Stands before the cache and temporary tests on purpose: "index.db" inside ~/.cache is still
    // treated as data that may not come back.
    if (dataExtensions().count(lowercased(extensionOf(f.path))))
        return verdict(
            Level::yours, "it's a disk image or database, which can hold data that doesn't come back",
            f.app ? std::optional<std::string>("Use " + *f.app + "'s own tools to shrink it.") : std::nullopt);
    const auto& rebuildable = rebuildableNames();
    // One rebuildable name anywhere in the path is enough. It lifts the project test just below,
    // and near the end it gives the finding its own suggestion if nothing earlier matched.
    const bool anyRebuildable =
        std::any_of(pieces.begin(), pieces.end(), [&](const std::string& p) { return rebuildable.count(p) > 0; });
    if (!anyRebuildable && f.inProject)
        return verdict(Level::yours, "it's inside a project (a git folder) and isn't build output");
    // The kind decides only from here on, so old versions or copies in a user folder or a project
    // have already been returned as the user's.
    if (f.kind == Kind::olderVersions)
        return verdict(Level::suggest, "older versions of something with a newer version next to them",
                       appStart + " downloads or copies one again if it's ever needed.");
    if (f.kind == Kind::copies)
        return verdict(
            Level::suggest,
            std::to_string(f.copies.value_or(2)) + " copies of the same thing; all but the newest can go" + quitNote,
            appStart + " makes one again if it needs it.");

    // The one branch of judge that can give disposable, and only while the app isn't running;
    // otherwise the cache is merely suggested, with the note about quitting.
    if (isCache(f.path, relative, f.roots))
        return verdict(f.running ? Level::suggest : Level::disposable,
                       "a cache, which " + appWords + " makes again" + quitNote,
                       appStart + " may be slower the first time while it rebuilds it.");
    if (isTemporary(f.path, relative, f.roots))
        return verdict(Level::suggest, "temporary files" + quitNote, appStart + " makes them again if it needs them.");
    const auto days = unreadDays(f.lastRead, f.now);
    if (anyRebuildable)
        return verdict(Level::suggest,
                       "build output or a cache, made again by the tool" +
                           (days ? ", unused for " + std::to_string(*days) + " days" : std::string()) + quitNote,
                       "The next build, install or launch makes it again (it may take a while).");
    // No cost is given, as nothing is offered for deletion.
    return verdict(Level::unknown,
                   "Tolvar can't tell what this is, so it doesn't offer to delete it." +
                       (days ? " Nothing in it was read for " + std::to_string(*days) + " days." : std::string()));
}

GrowthVerdict GrowthVerdict::fromRule(const DiskRule& rule, const RuleFacts& f) {
    const std::string appWords = f.app ? *f.app : rule.app.value_or("its app");
    // When deleting would remove several paths, each is checked, and a single refusal holds back
    // the whole finding.
    const std::vector<std::string> checked = f.deleting.empty() ? std::vector<std::string>{f.path} : f.deleting;
    GrowthVerdict v;
    v.rule = rule.id;
    const bool refused = std::any_of(checked.begin(), checked.end(),
                                     [&](const std::string& p) { return !GrowthDrill::mayDelete(p, f.home, f.roots); });
    // Refusal is tested before the rule's level, so no rule can offer a path that mayDelete turns
    // down. A reason written for a deletable finding is then quoted in brackets after "it might be
    // yours".
    if (f.kind == Kind::protected_ || refused) {
        v.level = Level::yours;
        v.why = rule.level == Level::yours ? rule.why : "it might be yours (" + rule.why + ")";
        v.advice = rule.advice;
    } else if (rule.level == Level::yours) {
        v.level = Level::yours;
        v.why = rule.why;
        v.advice = rule.advice;
    } else if (f.isKept) {
        // Reached only when the rule isn't already at yours, so being kept never loosens that
        // level. Neither cost nor advice is set.
        v.level = Level::keep;
        v.why = rule.keptWhy.value_or("in use");
    } else {
        // Disposable holds only while the app isn't running. Any other level that gets this far
        // comes out as suggest.
        v.level = rule.level == Level::disposable && !f.running ? Level::disposable : Level::suggest;
        v.why = rule.why + (f.running ? " once " + appWords + " quits" : "");
        v.cost = rule.cost;
        v.advice = rule.advice;
    }
    return v;
}

}  // namespace tolvar
