/*
 * Decides whether an executable belongs to an installed desktop app, and to which one. Desktop
 * entries are read folder by folder, and the program each one starts is filed by name, by path and
 * by the folder it lives in; lookups then try these keys against a process's path. A refresh
 * compares the stamps taken while reading and rebuilds all the tables if one differs. The static
 * functions share one table for the process, built at the first question and used only under a
 * lock.
 */
#include "sampling/DesktopApps.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// Programs that start something else: an entry that runs one of them names no program of its
// own, and a process of one of them is no app.
constexpr std::array<std::string_view, 24> launchers{
    "sh",   "bash",     "dash",       "zsh",  "env",        "sudo",     "pkexec",   "flatpak",
    "snap", "xdg-open", "gtk-launch", "gio",  "kioclient5", "kde-open", "exo-open", "node",
    "java", "ruby",     "perl",       "wine", "mono",       "dotnet",   "electron", "deno"};

// The two interpreter names match as prefixes, so python3.11 counts too; the names in the list
// must match whole.
bool isLauncher(std::string_view name) {
    if (startsWith(name, "python") || startsWith(name, "pypy")) return true;
    for (auto l : launchers)
        if (l == name) return true;
    return false;
}

// The words of an Exec value: blanks separate them, double quotes group them, and a backslash
// inside quotes takes the next character as it is.
std::vector<std::string> execWords(std::string_view value) {
    // For example, "/opt/My App/run" %U in these quotes gives two words, /opt/My App/run and %U.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            if (c == '\\' && i + 1 < value.size())
                word += value[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == ' ' || c == '\t') {
            // Clearing after the move puts the word back into a known empty state before it is
            // filled again.
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            // Set before the quote is looked at, so that a pair of quotes with nothing between
            // them still counts as a word.
            inWord = true;
            if (c == '"')
                quoted = true;
            else
                word += c;
        }
    }
    // The last word has no blank after it; one whose quote was never closed is kept as well.
    if (inWord) words.push_back(std::move(word));
    return words;
}

// A folder that many programs share (bin, lib, /opt, a home folder) is no app's own.
bool isOwnFolder(const std::string& folder) {
    static const std::set<std::string> shared{"",      "bin",   "sbin",  "games", "libexec", "lib",
                                              "lib32", "lib64", "share", "local", "opt",     "usr"};
    std::string last = lastComponent(folder);
    if (shared.count(last) || endsWith(last, "-linux-gnu")) return false;
    std::string parent = parentFolder(folder);
    // Folders directly under / or /home are refused, so /srv and /home/user are not own folders,
    // while /opt/foo and /usr/lib/foo are.
    return parent != "/" && parent != "/home";
}

// The pieces of a list such as $PATH, empty ones included.
std::vector<std::string> pieces(std::string_view list, char separator) {
    // An empty list gives one empty piece, and "a::b" gives three, so callers have to skip the
    // empty ones themselves.
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t end = list.find(separator, start);
        out.emplace_back(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::string withoutDeletedMark(std::string_view path) {
    // The kernel marks an executable replaced on disk (an update) this way.
    constexpr std::string_view deleted = " (deleted)";
    if (endsWith(path, deleted)) path.remove_suffix(deleted.size());
    return std::string(path);
}

}  // namespace

// Gives nothing unless the entry is an application that is shown, runs without a terminal and
// names a program that is no launcher.
std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    bool inEntry = false, application = false, shown = true;
    std::string exec, tryExec, name;
    for (const std::string& raw : splitLines(text)) {
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other header ends the section, so the Exec of an extra action further down
            // cannot replace the main one.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        // Only the first equals sign splits the line, so a value such as "env A=1 app" stays
        // whole.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        if (key == "Type")
            application = value == "Application";
        else if (key == "Exec")
            exec = value;
        else if (key == "TryExec")
            tryExec = value;
        else if (key == "Name")
            name = value;
        else if ((key == "Terminal" || key == "Hidden" || key == "NoDisplay") && value == "true")
            shown = false;
    }
    if (!application || !shown) return std::nullopt;
    auto words = execWords(exec);
    size_t at = 0;
    // "env NAME=value program …" starts the program with a changed environment.
    if (at < words.size() && lastComponent(words[at]) == "env") {
        // With "env A=1 app %U" the index moves past env and A=1 and stops at app.
        ++at;
        while (at < words.size() && (words[at].find('=') != std::string::npos || startsWith(words[at], "-"))) ++at;
    }
    // An empty Exec, or env with nothing after it, leaves no word to take. Words after the program
    // are dropped.
    if (at >= words.size() || isLauncher(lastComponent(words[at]))) return std::nullopt;
    return DesktopEntry{words[at], tryExec, name};
}

DesktopApps::DesktopApps(std::vector<std::string> folders, std::string searchPath)
    : folders_(std::move(folders)), searchPath_(std::move(searchPath)) {
    read();
}

// The exact path is tried first, since two apps can share a file name; the name comes next and the
// folder last. The result is a copy, so it stays valid when the tables are rebuilt.
std::optional<DesktopApps::App> DesktopApps::appOf(std::string_view executable) const {
    std::string path = withoutDeletedMark(executable);
    if (path.empty()) return std::nullopt;
    if (auto found = byPath_.find(path); found != byPath_.end()) return apps_[found->second];
    if (auto found = byName_.find(lastComponent(path)); found != byName_.end()) return apps_[found->second];
    // A helper program inside an app's own folder belongs to the app.
    for (const auto& [home, index] : byHome_)
        if (startsWith(path, home)) return apps_[index];
    return std::nullopt;
}

bool DesktopApps::isApp(std::string_view executable) const {
    std::string path = withoutDeletedMark(executable);
    if (path.empty()) return false;
    if (paths_.count(path) || names_.count(lastComponent(path))) return true;
    for (const auto& home : homes_)
        if (startsWith(path, home)) return true;
    return false;
}

// The return right after reading is needed: reading clears the very list of stamps this loop
// walks.
void DesktopApps::refresh() {
    for (const auto& [folder, stamp] : stamps_) {
        if (FileStamp::of(folder) != stamp) {
            read();
            return;
        }
    }
}

// The lookup maps hold indexes into the list of apps, so all of them must be emptied together with
// it.
void DesktopApps::read() {
    names_.clear();
    paths_.clear();
    homes_.clear();
    stamps_.clear();
    apps_.clear();
    byPath_.clear();
    byName_.clear();
    byHome_.clear();
    std::set<std::string> ids;  // an entry in an earlier folder hides one of the same id later
    for (const auto& folder : folders_) readFolder(folder, "", 0, ids);
}

void DesktopApps::readFolder(const std::string& folder, const std::string& idPrefix, int depth,
                             std::set<std::string>& ids) {
    // The stamp is taken before the listing, so a change made while reading still shows as a
    // difference at the next refresh.
    stamps_.emplace_back(folder, FileStamp::of(folder));
    std::error_code ec;
    // An error ends the walk without throwing; a folder that is missing or cannot be opened simply
    // adds nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        std::error_code kindError;
        // Links are checked first because the directory test follows them, and a linked folder
        // could lead back to itself.
        if (entry.is_symlink(kindError)) {
            if (!endsWith(name, ".desktop")) continue;  // a linked entry counts, a linked folder is not walked
        } else if (entry.is_directory(kindError)) {
            // Goes two levels below the starting folder. Subfolder names become part of the id:
            // kde/foo.desktop has the id kde-foo.
            if (depth < 2) readFolder(entry.path().string(), idPrefix + name + "-", depth + 1, ids);
            continue;
        }
        // The id is claimed before the entry is read, so a user's entry marked Hidden also
        // suppresses the system's entry of that id.
        if (!endsWith(name, ".desktop") || !ids.insert(idPrefix + name).second) continue;
        auto text = readFile(entry.path().string());
        if (!text) continue;
        auto parsed = DesktopEntry::parse(*text);
        if (!parsed) continue;
        std::string id = idPrefix + name.substr(0, name.size() - std::string_view(".desktop").size());
        addProgram(parsed->exec, id, parsed->name);
        if (!parsed->tryExec.empty()) addProgram(parsed->tryExec, id, parsed->name);
    }
}

void DesktopApps::addProgram(const std::string& program, const std::string& id, const std::string& title) {
    std::string name = lastComponent(program);
    if (name.empty() || isLauncher(name)) return;
    names_.insert(name);
    size_t index = apps_.size();
    apps_.push_back(App{id, title.empty() ? name : title, program, ""});
    // emplace keeps what is already there, so the first app filed under a name or path wins.
    byName_.emplace(name, index);
    std::string located = program;
    // A bare name is looked up along the search path, and the first executable found is taken.
    // Relative folders are skipped.
    if (program.find('/') == std::string::npos) {
        located.clear();
        for (const std::string& folder : pieces(searchPath_, ':')) {
            std::string candidate = joinPath(folder, program);
            if (!folder.empty() && folder[0] == '/' && isExecutableFile(candidate)) {
                located = candidate;
                break;
            }
        }
    }
    // A program that was not located, or that has a relative path, stays known by its name only.
    if (located.empty() || located[0] != '/') return;
    paths_.insert(located);
    byPath_.emplace(located, index);
    // The program itself, links resolved: where the app really lives.
    std::error_code ec;
    std::string real = fs::canonical(located, ec).string();
    // If the link ends at a launcher, only the link's own path is kept; otherwise every process of
    // that launcher would count as this app.
    if (ec || isLauncher(lastComponent(real))) return;
    paths_.insert(real);
    byPath_.emplace(real, index);
    apps_[index].program = real;
    // The folder is taken from the resolved path: a link in /usr/bin says nothing, but its target
    // in /opt/foo does. The slash added at the end stops /opt/foo from matching /opt/foobar.
    if (std::string home = parentFolder(real); isOwnFolder(home)) {
        homes_.insert(home + "/");
        apps_[index].home = home;
        byHome_.emplace(home + "/", index);
    }
}

// The user's folder comes first, which lets its entries win over the system's. A relative or unset
// data home falls back to .local/share.
std::vector<std::string> DesktopApps::folders(std::string_view home, const char* dataHome, const char* dataDirs) {
    std::vector<std::string> roots;
    if (dataHome && dataHome[0] == '/')
        roots.emplace_back(dataHome);
    else
        roots.push_back(joinPath(home, ".local/share"));
    std::vector<std::string> system;
    if (dataDirs && *dataDirs)
        for (const std::string& dir : pieces(dataDirs, ':'))
            if (!dir.empty() && dir[0] == '/') system.push_back(dir);
    // Also reached when the variable is set but holds no absolute folder.
    if (system.empty()) system = {"/usr/local/share", "/usr/share"};
    roots.insert(roots.end(), system.begin(), system.end());
    std::vector<std::string> out;
    for (const auto& root : roots) {
        std::string folder = joinPath(root, "applications");
        if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
    return out;
}

namespace {
// Held for the whole lookup, not just while fetching the table, since a refresh on another thread
// would empty the maps being searched.
std::mutex userTableLock;
}  // namespace

bool DesktopApps::isUserApp(std::string_view executable) {
    std::lock_guard guard(userTableLock);
    return userTable().isApp(executable);
}

std::optional<DesktopApps::App> DesktopApps::userAppOf(std::string_view executable) {
    std::lock_guard guard(userTableLock);
    return userTable().appOf(executable);
}

// Call only with the lock above held. The environment is read once, when the table is built.
DesktopApps& DesktopApps::userTable() {
    static std::optional<DesktopApps> table;
    static std::chrono::steady_clock::time_point looked;
    constexpr auto lookAgainAfter = std::chrono::seconds(5);
    auto now = std::chrono::steady_clock::now();
    if (!table) {
        const char* path = std::getenv("PATH");
        table.emplace(folders(Paths::userHome(), std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS")),
                      path && *path ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin"));
        looked = now;
    } else if (now - looked >= lookAgainAfter) {
        // The folders are checked at most once every 5 seconds, so a newly installed app may go
        // unnoticed that long.
        table->refresh();
        looked = now;
    }
    return *table;
}

}  // namespace tolvar
