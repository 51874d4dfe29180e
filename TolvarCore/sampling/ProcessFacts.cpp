/*
 * Raw /proc reads for a pid are turned into names, starts, parents and command lines here, with
 * nothing kept between calls. For a display name, programName() gathers path and short name and
 * passes programNameFrom() a way to fetch the arguments; scriptName() then picks out what an
 * interpreter runs. processStart() and stillRunning() work out the start by the same sum, and must
 * go on doing so, since one's result is compared with the other's.
 */
#include "sampling/ProcessFacts.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/ProcFS.hpp"
#include "sampling/DesktopApps.hpp"

namespace tolvar {
namespace {

constexpr std::array<std::string_view, 8> interpreterNames{"Python", "python3", "python", "node",
                                                           "ruby",   "java",    "bun",    "deno"};
// Options whose value is the next argument. One missing here would have its value taken for the
// script; the joined form, as in --require=x, needs no entry because it is a single argument.
constexpr std::array<std::string_view, 6> valueOptions{"--require", "--import", "-r", "--loader", "-X", "-W"};
// File names that say nothing about the program; scriptName() shows their folder instead.
constexpr std::array<std::string_view, 4> entryFiles{"cli.js", "index.js", "main.py", "__main__.py"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// The kernel keeps at most 15 bytes of a short name.
std::string_view kernelForm(std::string_view name) { return name.substr(0, std::min<size_t>(name.size(), 15)); }

}  // namespace

std::vector<pid_t> allPids() { return procfs::listPids(); }

std::vector<pid_t> pids(std::string_view named) {
    std::vector<pid_t> found;
    // The wanted name is cut as the kernel cuts its own: "chrome_crashpad_handler" is looked for
    // as "chrome_crashpad". Longer names that share those 15 bytes all match.
    std::string_view wanted = kernelForm(named);
    for (pid_t pid : allPids()) {
        auto stat = procfs::readStat(pid);
        if (stat && stat->comm == wanted) found.push_back(pid);
    }
    return found;
}

std::vector<std::string> parseCommandLine(std::string_view bytes) {
    // Every NUL ends one argument. A last argument without its NUL is kept: that is how a
    // program that rewrote its title shows it.
    std::vector<std::string> args;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) end = bytes.size();
        args.push_back(decodeUTF8Lossy(bytes.substr(at, end - at)));
        // Steps over the NUL. "ls", NUL, "-l", NUL gives two arguments and no empty third, while
        // two NULs in a row do give an empty argument, so positions stay true.
        at = end + 1;
    }
    return args;
}

std::map<std::string, std::string> parseEnvironment(std::string_view bytes) {
    std::map<std::string, std::string> env;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) break;  // no NUL before the end: not a whole string
        std::string_view entry = bytes.substr(at, end - at);
        // Moved on before the checks below, so that skipping an entry cannot loop on it.
        at = end + 1;
        // An empty string ends the block; whatever follows it is not read as environment.
        if (entry.empty()) break;
        // Only the first equals sign splits: "A=b=c" gives key A with value "b=c".
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env[decodeUTF8Lossy(entry.substr(0, eq))] = decodeUTF8Lossy(entry.substr(eq + 1));
    }
    return env;
}

std::vector<std::string> commandLine(pid_t pid) {
    auto bytes = procfs::readProcess(pid, "cmdline");
    if (!bytes) return {};
    return parseCommandLine(*bytes);
}

std::map<std::string, std::string> processEnvironment(pid_t pid) {
    auto bytes = procfs::readProcess(pid, "environ");
    if (!bytes) return {};
    return parseEnvironment(*bytes);
}

std::optional<std::string> currentDirectory(pid_t pid) {
    auto path = procfs::readProcessLink(pid, "cwd");
    if (!path || path->empty()) return std::nullopt;
    return decodeUTF8Lossy(*path);
}

std::optional<pid_t> parentPid(pid_t pid) {
    auto stat = procfs::readStat(pid);
    if (!stat || stat->ppid <= 1) return std::nullopt;
    return stat->ppid;
}

std::optional<std::uint64_t> processStart(pid_t pid) {
    auto stat = procfs::readStat(pid);
    auto boot = procfs::bootTime();
    if (!stat || !boot) return std::nullopt;
    // The start time counts clock ticks since boot. With boot at 1000, 250 ticks and 100 ticks a
    // second, the integer division gives 2 and the start is 1002.
    return *boot + stat->starttime / static_cast<std::uint64_t>(procfs::clockTicksPerSecond());
}

std::map<pid_t, std::uint64_t> withStarts(const std::vector<pid_t>& list) {
    std::map<pid_t, std::uint64_t> starts;
    for (pid_t pid : list) {
        if (starts.count(pid)) continue;
        if (auto start = processStart(pid)) starts.emplace(pid, *start);
    }
    return starts;
}

// A pid alone may have passed to another process, so the start must match too; an unreadable stat
// or boot time counts as not running.
bool stillRunning(pid_t pid, std::uint64_t started) {
    if (!procfs::maySignal(pid)) return false;
    auto stat = procfs::readStat(pid);
    auto boot = procfs::bootTime();
    if (!stat || !boot || stat->state == 'Z' || stat->state == 'X') return false;
    return *boot + stat->starttime / static_cast<std::uint64_t>(procfs::clockTicksPerSecond()) == started;
}

std::string executablePath(pid_t pid) {
    auto path = procfs::readProcessLink(pid, "exe");
    if (!path) return {};
    return decodeUTF8Lossy(*path);
}

std::string processShortName(pid_t pid) {
    auto stat = procfs::readStat(pid);
    if (!stat) return {};
    return decodeUTF8Lossy(stat->comm);
}

namespace {
// Python's macOS framework carries a Python.app of its own, so without the two exceptions each
// script run by it would pass for an app.
bool isBundlePath(std::string_view path) {
    return path.find(".app/") != std::string_view::npos && path.find("/Python.framework/") == std::string_view::npos &&
           path.find("/Python3.framework/") == std::string_view::npos;
}
}  // namespace

bool isAppPath(std::string_view path) { return isBundlePath(path) || DesktopApps::isUserApp(path); }

bool isAppProcess(pid_t pid) {
    std::string path = executablePath(pid);
    return !path.empty() && isAppPath(path);
}

// The first argument that is not an option decides. "python3 -m pip" gives "pip", "-c" gives a
// fixed label in place of the code, and "node -r hook server.js" gives "server.js".
std::optional<std::string> scriptName(const std::vector<std::string>& args) {
    if (args.size() < 2) return std::nullopt;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty()) continue;
        if (a == "-m") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        if (a == "-c") {
            if (i + 1 < args.size()) return std::string("inline script");
            return std::nullopt;
        }
        if (a[0] == '-') {
            // Skips the option's value as well as the option.
            if (oneOf(valueOptions, a)) ++i;
            continue;
        }
        std::string base = lastComponent(a);
        // "/srv/tool/index.js" becomes "tool".
        if (oneOf(entryFiles, base)) {
            size_t slash = a.rfind('/');
            std::string folder = slash == std::string::npos ? std::string() : a.substr(0, slash);
            base = lastComponent(folder);
        }
        if (i + 1 < args.size()) {
            const std::string& next = args[i + 1];
            // A short plain word after the script is taken as its subcommand: "manage.py
            // runserver" keeps both words. Options, paths and anything of 20 characters or more
            // are left out.
            if (!next.empty() && next[0] != '-' && characterCount(next) <= 19 && next.find('/') == std::string::npos)
                return base + " " + next;
        }
        return base;
    }
    return std::nullopt;
}

std::string programNameFrom(std::string_view name, std::string_view path,
                            const std::function<std::vector<std::string>()>& arguments) {
    // Interpreters are settled before bundles, so a Python inside an .app is named by its script
    // and not by the bundle.
    if (oneOf(interpreterNames, name) || endsWith(path, "/Python")) {
        std::string base = (name == "Python" || endsWith(path, "/Python")) ? std::string("Python") : std::string(name);
        auto script = arguments ? scriptName(arguments()) : std::nullopt;
        if (!script || script->empty()) return base;
        return base + " (" + *script + ")";
    }
    size_t app = path.find(".app/");
    if (app == std::string_view::npos) {
        if (!name.empty()) return std::string(name);
        return lastComponent(path);
    }
    // The first ".app/" counts, so a helper app nested in another is named after the outer one:
    // Editor.app running "Editor Helper" gives "Editor (Editor Helper)".
    std::string appName = lastComponent(path.substr(0, app));
    if (appName == name) return appName;
    return appName + " (" + std::string(name) + ")";
}

std::string programName(pid_t pid) {
    std::string path = executablePath(pid);
    std::string name = processShortName(pid);
    // Passed as a function so that the command line is read only when the name or path points to
    // an interpreter.
    return programNameFrom(name, path, [pid] { return commandLine(pid); });
}

std::optional<TaskMemory> taskMemory(pid_t pid) {
    auto status = procfs::readStatusMemory(pid);
    if (!status) return std::nullopt;
    // Swapped-out pages stand in for compressed memory; Linux keeps no per-process graphics ledger.
    return TaskMemory{static_cast<double>(status->vmSwap) / gib, 0};
}

// Each step reads the current process for its parent's pid, then the parent for its name. With
// depth 2, ancestors bash, bash, tmux give bash and tmux: the repeat uses up a step but not a
// place.
std::optional<std::string> parentChain(pid_t pid, int depth) {
    std::vector<std::string> names;
    pid_t current = pid;
    // A parent loop cannot happen in the kernel's table, but a bound keeps a racing read finite.
    for (int steps = 0; static_cast<int>(names.size()) < depth && steps < 4096; ++steps) {
        auto stat = procfs::readStat(current);
        // Stops below pid 1, so init is never named.
        if (!stat || stat->ppid <= 1) break;
        current = stat->ppid;
        auto parent = procfs::readStat(current);
        std::string name = parent ? decodeUTF8Lossy(parent->comm) : std::string();
        // Only neighbouring repeats are dropped; bash, tmux, bash keeps all three. The walk has
        // already moved up, so skipping a name still makes progress.
        if (name.empty() || (!names.empty() && names.back() == name)) continue;
        names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;
    std::string joined = names[0];
    for (size_t i = 1; i < names.size(); ++i) joined += " \u2190 " + names[i];
    return joined;
}

bool isListening(pid_t pid) {
    auto sockets = procfs::socketInodes(pid);
    // A process without sockets is answered before the listening ones are looked up.
    if (sockets.empty()) return false;
    auto listening = procfs::listeningInodes(pid);
    for (auto inode : sockets)
        if (listening.count(inode)) return true;
    return false;
}

}  // namespace tolvar
