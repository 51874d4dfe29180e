/*
 * Tells which folders are open in running editors and whether a folder is in use. open goes
 * through the process list: the main process of a VS Code-family editor leads from its open state
 * database to the workspace.json beside it, while a JetBrains process only signals that the
 * recent-projects files are worth reading. isOpen compares those folders with a target after
 * resolving links, processesInside looks at working directories and open files, and inUse joins
 * the two. Apart from fixed tables nothing is kept between calls, so each answer holds for the
 * moment it was taken.
 */
#include "sessions/EditorFolders.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcFS.hpp"
#include "sessions/AgentTrace.hpp"
#include "sessions/ForeignJson.hpp"
#include "sessions/TraceReaders.hpp"

namespace tolvar {

namespace {

// The workspace state database a VS Code-family window holds open.
bool isWindowState(std::string_view path) {
    // Both tests are needed: the editor's global database has the same file name but lies outside
    // "workspaceStorage". The folder around a match is what workspaceFolders takes.
    return path.ends_with("/state.vscdb") && path.find("/User/workspaceStorage/") != std::string_view::npos;
}

// Electron's helper processes carry "--type=..."; the editor's main process does not.
bool isMainProcess(pid_t pid) {
    // The arguments are separated by NUL bytes. A process whose command line can't be read, for
    // instance because it has just ended, is not taken for a main process.
    auto cmdline = procfs::readProcess(pid, "cmdline");
    if (!cmdline) return false;
    for (const auto& argument : piecesOf(*cmdline, '\0'))
        if (argument.starts_with("--type=")) return false;
    return true;
}

std::string standardised(const std::string& path) {
    // Works on the text alone, without looking at the disk: "/w/app/../api/" becomes "/w/api".
    std::string out = std::filesystem::path(path).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// A folder that can't be resolved, such as a deleted one, is compared as written.
std::string resolved(const std::string& path) { return folders::realPath(path).value_or(path); }

}  // namespace

// The table in editorOfExecutable gives these same names, so an editor added to one belongs in the
// other as well.
const std::set<std::string>& EditorFolders::editorApps() {
    static const std::set<std::string> apps{"Cursor",
                                            "Visual Studio Code",
                                            "Visual Studio Code - Insiders",
                                            "Windsurf",
                                            "VSCodium",
                                            "Kiro",
                                            "Trae",
                                            "Void",
                                            "Positron",
                                            "Antigravity"};
    return apps;
}

// These serve as prefixes in isJetBrains, so "PyCharm" also covers a longer name such as "PyCharm
// CE".
const std::vector<std::string>& EditorFolders::jetBrainsApps() {
    static const std::vector<std::string> apps{"IntelliJ IDEA", "PyCharm",   "WebStorm",       "GoLand",   "CLion",
                                               "Rider",         "RubyMine",  "PhpStorm",       "DataGrip", "RustRover",
                                               "Aqua",          "DataSpell", "Android Studio", "Fleet"};
    return apps;
}

std::optional<std::string> EditorFolders::editorOfExecutable(std::string_view executablePath) {
    // Linux has no application bundles: the editors' launch executables stand in for them.
    static const std::map<std::string, std::string, std::less<>> table{
        {"code", "Visual Studio Code"},
        {"code-insiders", "Visual Studio Code - Insiders"},
        {"cursor", "Cursor"},
        {"windsurf", "Windsurf"},
        {"codium", "VSCodium"},
        {"vscodium", "VSCodium"},
        {"kiro", "Kiro"},
        {"trae", "Trae"},
        {"void", "Void"},
        {"positron", "Positron"},
        {"antigravity", "Antigravity"}};
    // The whole last component must match: "/usr/share/code/code" gives Visual Studio Code, while
    // "/usr/bin/codeblocks" gives nothing.
    auto it = table.find(lastComponent(executablePath));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Either test is enough. An empty name starts with none of the prefixes, so passing one leaves the
// decision to the path.
bool EditorFolders::isJetBrains(std::string_view appName, std::string_view executablePath) {
    for (const auto& prefix : jetBrainsApps())
        if (appName.starts_with(prefix)) return true;
    return executablePath.find("/JetBrains/") != std::string_view::npos;
}

namespace {

// The JetBrains launchers and their product names; IDEs installed elsewhere run their bundled
// runtime, found by "/JetBrains/" in the path.
std::optional<std::string> jetBrainsOfExecutable(std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> launchers{
        {"idea", "IntelliJ IDEA"},    {"pycharm", "PyCharm"},     {"webstorm", "WebStorm"}, {"goland", "GoLand"},
        {"clion", "CLion"},           {"rider", "Rider"},         {"rubymine", "RubyMine"}, {"phpstorm", "PhpStorm"},
        {"datagrip", "DataGrip"},     {"rustrover", "RustRover"}, {"aqua", "Aqua"},         {"dataspell", "DataSpell"},
        {"studio", "Android Studio"}, {"fleet", "Fleet"}};
    std::string name = lastComponent(path);
    // A start script counts like its launcher: "idea.sh" is looked up as "idea".
    if (name.ends_with(".sh")) name.resize(name.size() - 3);
    if (auto it = launchers.find(name); it != launchers.end()) return it->second;
    // The product can't be told from the path here, so a general name is returned; open only asks
    // whether there is one and takes names from the settings folders.
    if (EditorFolders::isJetBrains("", path)) return std::string("JetBrains");
    return std::nullopt;
}

}  // namespace

// Reads the two shapes of workspace.json: "folder" names a single folder, and "workspace" names a
// file that lists several. Whatever is missing or malformed on the way gives an empty list.
std::vector<std::string> EditorFolders::workspaceFolders(const std::string& storageFolder) {
    auto bytes = readFile(joinPath(storageFolder, "workspace.json"));
    if (!bytes) return {};
    json parsed = json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    // A "folder" that gives no local path does not end the search; the "workspace" key is tried
    // next.
    if (auto folder = foreignJson::text(parsed, "folder"))
        if (auto path = TraceReaders::fileURLPath(*folder)) return {*path};
    auto workspace = foreignJson::text(parsed, "workspace");
    auto file = workspace ? TraceReaders::fileURLPath(*workspace) : std::nullopt;
    if (!file) return {};
    auto text = readFile(*file);
    if (!text) return {};
    // Workspace files may hold comment lines, which the JSON parser refuses, so they are removed
    // first. The last argument makes a parse error a discarded value instead of an exception.
    json document = json::parse(droppingLineComments(*text), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {};
    auto list = document.find("folders");
    if (list == document.end() || !foreignJson::isListOfObjects(*list)) return {};
    std::vector<std::string> out;
    // Relative paths count from the workspace file's own folder: "../api" in
    // "/w/app/x.code-workspace" means "/w/api".
    std::string beside = parentFolder(*file);
    for (const auto& item : *list) {
        auto path = foreignJson::text(item, "path");
        if (!path) continue;
        out.push_back(path->starts_with("/") ? *path : standardised(joinPath(beside, *path)));
    }
    return out;
}

// Removes only lines whose first text after blanks is "//". A "//" further along stays, since it
// may be part of a string such as a URL.
std::string EditorFolders::droppingLineComments(std::string_view bytes) {
    std::string text = decodeUTF8Lossy(bytes);
    std::string out;
    size_t at = 0;
    while (true) {
        size_t end = text.find('\n', at);
        std::string_view line =
            std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || !line.substr(first).starts_with("//")) out += line;
        if (end == std::string::npos) break;
        // The line break is kept even for a removed line, so the remaining lines keep their
        // numbers.
        out += '\n';
        at = end + 1;
    }
    return out;
}

// Takes the product from a settings folder's name by cutting it at the first number:
// "GoLand2023.2" gives "GoLand", and "PyCharmCE2024.1" gives "PyCharmCE" and then "PyCharm".
std::string EditorFolders::ideName(std::string_view settingsFolder) {
    size_t digit = 0;
    auto points = codePoints(settingsFolder);
    std::string before;
    for (char32_t c : points) {
        if (isNumber(c)) break;
        ++digit;
    }
    // The text before the first number, written back as UTF-8.
    std::u32string head(points.begin(), points.begin() + static_cast<long>(digit));
    // Each code point takes one to four bytes depending on its size; U+00E9, for example, becomes
    // the two bytes C3 A9.
    for (char32_t c : head) {
        if (c < 0x80)
            before += static_cast<char>(c);
        else if (c < 0x800)
            before += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            before += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
        else
            before += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    if (before == "IdeaIC" || before == "IdeaIU" || before == "IntelliJIdea" || before == "IdeaIE")
        return "IntelliJ IDEA";
    if (before == "AndroidStudio") return "Android Studio";
    if (before == "PyCharmCE") return "PyCharm";
    // A name that begins with a number leaves nothing before it and is returned whole.
    if (before.empty()) return std::string(settingsFolder);
    return before;
}

std::vector<std::pair<std::string, std::string>> EditorFolders::recentProjectFiles(const std::string& appSupport) {
    std::vector<std::pair<std::string, std::string>> out;
    // Android Studio keeps its settings under "Google", the other IDEs under "JetBrains".
    for (const char* vendor : {"JetBrains", "Google"}) {
        std::string vendorFolder = joinPath(appSupport, vendor);
        for (const auto& entry : folders::list(vendorFolder)) {
            std::string file = joinPath(joinPath(vendorFolder, entry.name), "options/recentProjects.xml");
            // Each version has a settings folder of its own, so one product can appear several
            // times.
            if (fileExists(file)) out.emplace_back(ideName(entry.name), file);
        }
    }
    return out;
}

// Cuts the text at each entry marker instead of parsing the XML. A piece ends where the next entry
// begins, so an "opened" mark is never credited to the wrong project.
std::vector<std::string> EditorFolders::openProjectsFrom(std::string_view xml, const std::string& home) {
    static constexpr std::string_view marker = "<entry key=\"";
    std::vector<std::string> out;
    size_t at = xml.find(marker);
    while (at != std::string_view::npos) {
        size_t start = at + marker.size();
        size_t next = xml.find(marker, start);
        std::string_view part =
            xml.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        // Moves on before the checks below, because each `continue` would otherwise meet the same
        // entry again without end.
        at = next;
        size_t quote = part.find('"');
        if (quote == std::string_view::npos) continue;
        size_t meta = part.find("<RecentProjectMetaInfo");
        if (meta == std::string_view::npos) continue;
        size_t close = part.find('>', meta);
        // Only the opening tag itself is searched, so the attribute does not count when it stands
        // on an element inside.
        std::string_view tag =
            part.substr(meta, close == std::string_view::npos ? std::string_view::npos : close - meta);
        if (tag.find("opened=\"true\"") == std::string_view::npos) continue;
        std::string key(part.substr(0, quote));
        std::string folder;
        static constexpr std::string_view userHome = "$USER_HOME$";
        // With the home folder "/home/u", the key "$USER_HOME$/src/app" becomes "/home/u/src/app";
        // other characters are copied one by one.
        for (size_t i = 0; i < key.size();) {
            if (std::string_view(key).substr(i).starts_with(userHome)) {
                folder += home;
                i += userHome.size();
            } else {
                folder += key[i++];
            }
        }
        out.push_back(std::move(folder));
    }
    return out;
}

std::optional<std::string> EditorFolders::executablePath(pid_t pid) {
    auto path = procfs::readProcessLink(pid, "exe");
    // Without a readable link, as for a process that has ended, there is no path and open passes
    // over the process.
    if (!path || path->empty()) return std::nullopt;
    // An editor that updated itself while running shows its old executable as deleted.
    static constexpr std::string_view deleted = " (deleted)";
    // Left in place, the suffix would make the last component "code (deleted)", which matches no
    // entry in the tables.
    if (path->ends_with(deleted)) path->resize(path->size() - deleted.size());
    return decodeUTF8Lossy(*path);
}

std::vector<std::string> EditorFolders::openFiles(pid_t pid) { return procfs::openFilePaths(pid); }

std::vector<EditorFolders::Open> EditorFolders::open() {
    return open(procfs::listPids(), Paths::applicationSupport(), Paths::userHome());
}

std::vector<EditorFolders::Open> EditorFolders::open(const std::vector<pid_t>& pids, const std::string& appSupport,
                                                     const std::string& home) {
    std::vector<Open> found;
    bool jetBrainsRuns = false;
    for (pid_t pid : pids) {
        auto path = executablePath(pid);
        if (!path) continue;
        if (jetBrainsOfExecutable(*path)) {
            // One such process is enough: the projects come from the settings files, which are
            // read once after the loop and not per process.
            jetBrainsRuns = true;
            continue;
        }
        auto app = editorOfExecutable(*path);
        // Helper processes share the main one's executable name, so the arguments have to tell
        // them apart.
        if (!app || !isMainProcess(pid)) continue;
        for (const auto& file : openFiles(pid)) {
            if (!isWindowState(file)) continue;
            for (const auto& folder : workspaceFolders(parentFolder(file))) found.push_back(Open{*app, folder});
        }
    }
    if (jetBrainsRuns) {
        for (const auto& [ide, file] : recentProjectFiles(appSupport)) {
            auto bytes = readFile(file);
            // A file that can't be read counts as empty text and adds no projects.
            for (const auto& folder : openProjectsFrom(bytes ? decodeUTF8Lossy(*bytes) : std::string(), home))
                found.push_back(Open{ide, folder});
        }
    }
    std::vector<Open> once;
    std::set<std::string> kept;
    // The first entry for a folder wins, so a folder open in both kinds of editor is listed under
    // the VS Code-family one. Folders are compared here as written, without resolving links.
    for (auto& entry : found)
        if (kept.insert(entry.folder).second) once.push_back(std::move(entry));
    return once;
}

bool EditorFolders::isOpen(const std::string& folder) { return isOpen(folder, open()); }

// An editor counts when its folder is the target or lies below it: for "/w/app", one open on
// "/w/app/api" counts and one open on "/w" does not.
bool EditorFolders::isOpen(const std::string& folder, const std::vector<Open>& editors) {
    std::string target = resolved(folder);
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    for (const auto& editor : editors) {
        std::string theirs = resolved(editor.folder);
        // The root is answered on its own, as every absolute path lies below it.
        if (target == "/" ? theirs.starts_with("/") : pathWithin(theirs, target)) return true;
    }
    return false;
}

std::vector<pid_t> EditorFolders::processesInside(const std::string& folder) {
    return processesInside(folder, procfs::listPids());
}

std::vector<pid_t> EditorFolders::processesInside(const std::string& folder, const std::vector<pid_t>& pids) {
    // Resolved because the system reports working directories and open files by their real paths,
    // which a target spelled through a link would not match.
    std::string target = resolved(folder);
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    auto inside = [&](const std::string& path) { return target == "/" || pathWithin(path, target); };
    std::vector<pid_t> out;
    for (pid_t pid : pids) {
        auto cwd = procfs::readProcessLink(pid, "cwd");
        bool working = cwd && inside(*cwd);
        // The open files are listed only when the working directory did not settle the question,
        // which spares a longer look at that process.
        if (!working) {
            auto files = openFiles(pid);
            working = std::any_of(files.begin(), files.end(), inside);
        }
        if (working) out.push_back(pid);
    }
    return out;
}

bool EditorFolders::inUse(const std::string& folder, const std::vector<Open>& editors) {
    // The processes are looked at only when no editor has the folder open. The editor list is the
    // caller's and may be older than the process list, which is taken at this moment.
    return isOpen(folder, editors) || !processesInside(folder).empty();
}

}  // namespace tolvar
