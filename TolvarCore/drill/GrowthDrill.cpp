/*
 * Answers questions about paths for the drill: whether one is protected, may be deleted, crosses a
 * mount, lies in a git repository or belongs to a running app. belowHome cuts off the home prefix
 * and isOrInside compares what is left with lists of places, by whole components. mayDelete joins
 * the path guards, and one refusal settles it. It does not ask acrossMount, insideGitRepo or
 * isRunning, so a caller that needs those answers must ask for them itself. The shared state is a
 * mutex-guarded cache of the desktop's user folders and some lists built on first use.
 */
#include "drill/GrowthDrill.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "drill/GrowthLeaf.hpp"
#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "foundation/UserDirs.hpp"
#include "platform/ItemCheck.hpp"

namespace tolvar {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The rest of the path after "home/", or nothing when the path is not below the home folder.
std::optional<std::string_view> belowHome(std::string_view path, std::string_view home) {
    // The slash test keeps neighbours apart: with home "/home/ann", the path "/home/annex/x" has
    // "e" where the slash must be. Home itself, with or without a trailing slash, is not below
    // home.
    if (home.empty() || path.size() <= home.size() + 1 || !startsWith(path, home) || path[home.size()] != '/')
        return std::nullopt;
    return path.substr(home.size() + 1);
}

// Matches whole components only: "Documents" and "Documents/a" are in "Documents", while
// "Documents2" is not. Both sides must be of one kind, either relative to home or absolute.
bool isOrInside(std::string_view rest, std::string_view place) {
    return rest == place || (startsWith(rest, place) && rest.size() > place.size() && rest[place.size()] == '/');
}

bool isVolumeTrash(std::string_view piece) {
    // At least one digit must follow the prefix: ".Trash-1000" matches, ".Trash-" and ".Trash-old"
    // do not.
    constexpr std::string_view prefix = ".Trash-";
    return piece == ".Trash" ||
           (piece.size() > prefix.size() && startsWith(piece, prefix) &&
            std::all_of(piece.begin() + prefix.size(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// The freedesktop Trash counts wherever ".Trash" does: the one in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) and the ".Trash-<uid>" (or ".Trash/<uid>") at the top of
// another volume.
bool inFreedesktopTrash(std::string_view path, std::string_view home) {
    if (auto rest = belowHome(path, home); rest && isOrInside(*rest, ".local/share/Trash")) return true;
    // A relative value is ignored, as the XDG base directory rules ask. Trailing slashes are cut
    // below so that "/data/" gives "/data/Trash" and the text comparison holds.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        std::string trash = data;
        while (trash.size() > 1 && trash.back() == '/') trash.pop_back();
        trash += "/Trash";
        if (isOrInside(path, trash)) return true;
    }
    // No mount table is consulted: a matching component at any depth counts, so
    // "/mnt/usb/.Trash-1000/files/a" is found without knowing where the volume begins.
    auto pieces = piecesOf(path, '/');
    return std::any_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return isVolumeTrash(piece); });
}

// The user folders where the desktop keeps them (user-dirs.dirs), read again only when the
// file changes: every candidate of a drill asks.
std::map<std::string, std::string> desktopUserDirs(const std::string& home) {
    static std::mutex lock;
    static std::string lastHome;
    static std::optional<Date> lastStamp;
    static std::map<std::string, std::string> lastDirs;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string file =
        joinPath(xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : joinPath(home, ".config"), "user-dirs.dirs");
    // The stamp is taken before the file is read. Should the file change in between, the stored
    // stamp is the older one and the next call reads again.
    const auto stamp = lastModified(file);
    std::lock_guard guard(lock);
    if (home != lastHome || stamp != lastStamp || !stamp) {
        // Without a stamp the map is emptied, so folders from a file that has since gone do not
        // linger.
        lastDirs = stamp ? userDirs(home) : std::map<std::string, std::string>{};
        lastHome = home;
        lastStamp = stamp;
    }
    // Returns a copy made while the lock is still held, so callers can go through it while another
    // thread refreshes the cache.
    return lastDirs;
}

// The user folders the desktop moved (or named in the user's language), by their XDG names.
std::vector<std::string> movedUserFolders(const std::string& home, std::initializer_list<const char*> names) {
    std::vector<std::string> folders;
    const auto dirs = desktopUserDirs(home);
    // An entry that points at the home folder itself is how user-dirs.dirs marks a folder as
    // unused. Keeping it would put everything under home inside that user folder.
    for (const char* name : names)
        if (auto it = dirs.find(name); it != dirs.end() && it->second != home) folders.push_back(it->second);
    return folders;
}

}  // namespace

namespace GrowthDrill {

// Paths are relative to home with no leading slash, since they are compared with what belowHome
// returns. Each entry covers its whole subtree. Entries under "Library/Application Support/" also
// yield the Linux twins in isProtected, so adding one there protects three places.
const std::vector<std::string>& protectedPlaces() {
    static const std::vector<std::string> places{"Desktop",
                                                 "Documents",
                                                 "Downloads",
                                                 ".Trash",
                                                 "Library/Mail",
                                                 "Library/Messages",
                                                 "Library/Safari",
                                                 "Library/Containers",
                                                 "Library/Group Containers",
                                                 "Library/Calendars",
                                                 "Library/Reminders",
                                                 "Library/Application Support/AddressBook",
                                                 "Library/Application Support/CallHistoryDB",
                                                 "Library/Application Support/CallHistoryTransactions",
                                                 "Library/Application Support/com.apple.TCC",
                                                 "Library/Application Support/FileProvider",
                                                 "Library/Application Support/MobileSync",
                                                 "Library/Application Support/Knowledge",
                                                 "Library/Biome",
                                                 "Library/Cookies",
                                                 "Library/HomeKit",
                                                 "Library/IdentityServices",
                                                 "Library/Metadata/CoreSpotlight",
                                                 "Library/Mobile Documents",
                                                 "Library/CloudStorage",
                                                 "Library/PersonalizationPortrait",
                                                 "Library/Suggestions",
                                                 "Library/Accounts",
                                                 "Library/Sharing",
                                                 "Library/Shortcuts",
                                                 "Library/DoNotDisturb",
                                                 "Library/Daemon Containers",
                                                 "Library/Trial",
                                                 "Library/Photos",
                                                 "Library/Autosave Information"};
    return places;
}

// The library, Trash and moved-folder tests come first because they also hold outside home.
// Everything after belowHome concerns the home folder alone.
bool isProtected(const std::string& path, const std::string& home) {
    // A plain substring test, so anything within such a bundle is covered too, on whatever volume
    // it lies.
    if (contains(path, ".photoslibrary") || contains(path, ".musiclibrary")) return true;
    if (inFreedesktopTrash(path, home)) return true;
    // Where the desktop keeps the user's Desktop, Documents and Downloads, also outside the home.
    for (const auto& folder : movedUserFolders(home, {"DESKTOP", "DOCUMENTS", "DOWNLOAD"}))
        if (isOrInside(path, folder)) return true;
    auto rest = belowHome(path, home);
    if (!rest) return false;
    for (const auto& place : protectedPlaces())
        if (isOrInside(*rest, place)) return true;
    // What the Mac keeps in an app's Application Support folder, Linux keeps in the app's folders
    // under ~/.config and ~/.local/share.
    static const std::vector<std::string> linuxTwins = [] {
        constexpr std::string_view appSupport = "Library/Application Support/";
        std::vector<std::string> twins;
        for (const auto& place : protectedPlaces()) {
            if (!startsWith(place, appSupport)) continue;
            // "Library/Application Support/MobileSync" leaves "MobileSync", which becomes
            // ".config/MobileSync" and ".local/share/MobileSync".
            auto app = std::string_view(place).substr(appSupport.size());
            twins.push_back(".config/" + std::string(app));
            twins.push_back(".local/share/" + std::string(app));
        }
        return twins;
    }();
    for (const auto& place : linuxTwins)
        if (isOrInside(*rest, place)) return true;
    // The keys and secrets this computer keeps in the home folder.
    for (const char* place : {".ssh", ".gnupg"})
        if (isOrInside(*rest, place)) return true;
    return false;
}

std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The unsigned type matters: a byte of 0x80 or above held in a signed char would extend its
    // sign into the upper bits and change the hash. The multiplication wraps modulo 2^64, as FNV
    // requires, and empty text returns the starting value. Ids are built from this, so changing
    // any step changes every id.
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string stableID(std::string_view text) {
    // Room for 16 hexadecimal digits and the terminator. Leading zeros are dropped, so an id can
    // be shorter than 16 characters.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(fnv1a64(text)));
    return hex;
}

std::string displayName(const std::string& path, const std::string& home) {
    std::string shown = path;
    // With home "/home/ann", "/home/ann/.cache/pip/http" becomes "~/.cache/pip/http", whose last
    // two of four parts give "pip/http". "~/.cache" has just two parts and is returned whole.
    if (auto rest = belowHome(path, home)) shown = "~/" + std::string(*rest);
    auto parts = piecesOf(shown, '/');
    if (parts.size() > 2) return parts[parts.size() - 2] + "/" + parts.back();
    return shown;
}

bool insideGitRepo(const std::string& path, const std::string& home) {
    std::string folder = path;
    // Climbs one component at a time, starting with the path itself, and stops before home: a
    // ".git" directly in the home folder does not count, or everything under home would be in a
    // repository. A path outside home gives false without touching the disk.
    while (folder.size() > home.size() && startsWith(folder, home + "/")) {
        if (fileExists(folder + "/.git")) return true;
        auto slash = folder.rfind('/');
        if (slash == std::string::npos) break;
        folder.resize(slash);
    }
    return false;
}

bool isRunning(const std::string& app, const std::string& path, const std::vector<DrillRequest::App>& running) {
    const auto folded = foldCase(app);
    for (const auto& r : running) {
        auto name = foldCase(r.name);
        if (name == folded) return true;
        // This test does not look at the app's name: a path naming the bundle id of a running app
        // counts as in use. Nothing is required after the id, so "/com.example.app.helper" also
        // matches "com.example.app".
        if (!r.bundleID.empty() && contains(path, "/" + r.bundleID)) return true;
        // The running name must contain the asked one, not the reverse: "Code" is found in "Visual
        // Studio Code". The length limit stops a short name such as "Go" from matching "Google
        // Chrome".
        if (characterCount(app) > 3 && contains(name, folded)) return true;
    }
    return false;
}

bool mayDelete(const std::string& path, const std::string& home, const std::vector<std::string>& roots) {
    // The checks below compare text, and a ".." component could lead out of a root or into a
    // protected place while the text still looks right.
    if (contains(path, "/../") || path.ends_with("/..")) return false;
    const std::string* root = nullptr;
    for (const auto& r : roots)
        if (startsWith(path, r + "/")) {
            root = &r;
            break;
        }
    if (root == nullptr) return false;
    // Depth is counted from the first root in the list that holds the path. With root "/home/ann",
    // ".cache/pip" has two components and is refused, while ".cache/pip/http" has three and goes
    // on to the next checks.
    if (piecesOf(std::string_view(path).substr(root->size() + 1), '/').size() < 3) return false;
    if (isProtected(path, home)) return false;
    if (auto rest = belowHome(path, home)) {
        // Wider than isProtected, which names just Desktop, Documents and Downloads: Pictures or
        // Music can be measured as ordinary places but are refused here.
        for (const auto& folder : userFolders())
            if (isOrInside(*rest, folder)) return false;
    }
    // Catches the same folders where the desktop renamed or moved them, even outside home.
    if (movedUserFolder(path, home)) return false;
    return true;
}

std::optional<std::string> acrossMount(const std::string& path, const std::vector<std::string>& roots) {
    // The deepest root that holds the path: a root below another is watched on its own.
    const std::string* root = nullptr;
    for (const auto& r : roots)
        if ((path == r || startsWith(path, r + "/")) && (root == nullptr || r.size() > root->size())) root = &r;
    // No root means no objection, not proof of a shared file system, so this answer alone does not
    // permit a deletion.
    if (root == nullptr) return std::nullopt;
    auto same = items::onRootMount(*root, path);
    if (same) return std::nullopt;
    // Whatever keeps the check from saying yes is handed on as the reason.
    return same.why();
}

std::optional<std::string> movedUserFolder(const std::string& path, const std::string& home) {
    // Eight names, against the three that isProtected asks for. The first folder holding the path
    // is returned, so the caller can name it.
    for (const auto& folder : movedUserFolders(
             home, {"DESKTOP", "DOCUMENTS", "DOWNLOAD", "PICTURES", "VIDEOS", "MUSIC", "PUBLICSHARE", "TEMPLATES"}))
        if (isOrInside(path, folder)) return folder;
    return std::nullopt;
}

const std::vector<std::string>& userFolders() {
    static const std::vector<std::string> folders{"Documents", "Desktop", "Downloads", "Pictures", "Movies",
                                                  "Music",     "Public",  "Videos",    "Templates"};
    return folders;
}

}  // namespace GrowthDrill

const std::set<std::string>& GrowthVerdict::rebuildableNames() {
    // Lookups are exact and case-sensitive, so each spelling needs its own entry: "Temp" and
    // "temp" are both listed, while "Build" would not match "build". Entries are single folder
    // names, not paths.
    static const std::set<std::string> names{
        "Cache",    "Caches",      "cache",         ".cache",      "caches",     "tmp",           "temp",
        "Temp",     "DerivedData", "node_modules",  ".next",       ".nuxt",      "build",         ".build",
        "dist",     ".turbo",      ".parcel-cache", "__pycache__", ".gradle",    ".pytest_cache", ".mypy_cache",
        "GPUCache", "ShaderCache", "GrShaderCache", "Code Cache",  "CachedData", "CacheStorage",  "Service Worker",
        "Crashpad", "logs",        "Logs",          "snapshots",   ".expo",      "Pods"};
    return names;
}

}  // namespace tolvar
