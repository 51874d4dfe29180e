/*
 * Finds the user's own processes that listen on a port, and turns argument lists into shell text.
 * find puts the process list through a chain of checks, drops workers whose parent is listed too,
 * and sorts the rest by lowest port. descendants walks the parent links downwards, and
 * listeningPorts matches a process's sockets against the listening ones. Processes can end between
 * two reads, so one whose data can no longer be read is left out.
 */
#include "services/RunningServers.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/ProcFS.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

namespace {

// Characters that mean something to a shell, besides blanks and control characters.
constexpr std::string_view shellCharacters = "\"'$`\\!*?&;|<>()[]{}#~";

bool needsQuotes(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == ' ') return true;
        if (shellCharacters.find(static_cast<char>(c)) != std::string_view::npos) return true;
    }
    return false;
}

// (pid, parent) of every process, in the kernel's order; unreadable ones are left out.
std::vector<std::pair<std::int32_t, std::int32_t>> parentPairs() {
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (pid_t pid : allPids())
        if (auto stat = procfs::readStat(pid)) pairs.emplace_back(pid, stat->ppid);
    return pairs;
}

// An entry matches the whole name or its beginning when a space follows: "redis-server" covers
// "redis-server *:6379" but not "redis-server2".
bool skippedName(const std::string& name, const std::vector<std::string>& skipping) {
    for (const auto& skip : skipping)
        if (name == skip ||
            (name.size() > skip.size() && name.compare(0, skip.size(), skip) == 0 && name[skip.size()] == ' '))
            return true;
    return false;
}

}  // namespace

std::string RunningServer::suggestedName() const { return suggestedName(Paths::userHome()); }

std::string RunningServer::suggestedName(std::string_view userHome) const {
    // Directory /srv/shop and name node give "shop (node)". The root, the home folder and an
    // unknown directory tell nothing about the project, so the bare name stays.
    if (!directory || *directory == "/" || *directory == userHome) return name;
    return lastComponent(*directory) + " (" + name + ")";
}

const std::vector<std::string>& RunningServers::systemOnly() {
    static const std::vector<std::string> names{"launchd",  "rapportd", "ControlCenter",
                                                "sharingd", "tolvard",  "Tolvar"};
    return names;
}

const std::vector<std::string>& RunningServers::skip() {
    static const std::vector<std::string> names = [] {
        auto all = systemOnly();
        for (const char* more : {"cloudflared", "postgres", "redis-server", "mysqld", "ollama"}) all.emplace_back(more);
        return all;
    }();
    return names;
}

std::vector<std::int32_t> RunningServers::descendants(std::int32_t of) { return descendants(of, parentPairs()); }

std::vector<std::int32_t> RunningServers::descendants(
    std::int32_t of, const std::vector<std::pair<std::int32_t, std::int32_t>>& parents) {
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    // Children of pids 0 and 1 are not recorded, so asking for the descendants of 1 gives an empty
    // list.
    for (const auto& [pid, parent] : parents)
        if (parent > 1) children[parent].push_back(pid);
    std::vector<std::int32_t> result;
    std::vector<std::int32_t> stack;
    auto push = [&](std::int32_t pid) {
        if (auto it = children.find(pid); it != children.end())
            stack.insert(stack.end(), it->second.begin(), it->second.end());
    };
    push(of);
    // Having the root in seen from the start keeps it out of the result and ends the walk even if
    // the pairs form a loop.
    std::set<std::int32_t> seen{of};  // a pid listed twice (a race while reading) is taken once
    while (!stack.empty()) {
        // Taking from the back makes the walk depth first, with later children before earlier
        // ones: if 10 has the children 11 and 12, and 11 has 13, the result is 12, 11, 13.
        std::int32_t pid = stack.back();
        stack.pop_back();
        if (!seen.insert(pid).second) continue;
        result.push_back(pid);
        push(pid);
    }
    return result;
}

std::vector<int> RunningServers::listeningPorts(std::int32_t pid) {
    auto held = procfs::socketInodes(pid);
    std::set<int> ports;
    if (held.empty()) return {};
    // A port counts only when the process itself holds the socket's inode. The set leaves the
    // ports ascending and merges one that occurs on two sockets, such as IPv4 and IPv6; find
    // relies on that order when it sorts by the first port.
    for (const auto& [inode, port] : procfs::listeningSockets(pid))
        if (port != 0 && held.count(inode)) ports.insert(port);
    return {ports.begin(), ports.end()};
}

std::vector<RunningServer> RunningServers::find(const std::set<std::int32_t>& excluding,
                                                const std::vector<std::string>& skipping) {
    uid_t me = procfs::ownUid();
    std::vector<RunningServer> kept;
    for (pid_t pid : allPids()) {
        if (pid <= 1 || excluding.count(pid)) continue;
        if (!procfs::readStat(pid) || procfs::readUid(pid) != me) continue;
        auto ports = listeningPorts(pid);
        if (ports.empty()) continue;
        std::string path = executablePath(pid);
        if (!path.empty() && isAppPath(path)) continue;
        std::string name = programName(pid);
        if (skippedName(name, skipping)) continue;
        auto command = commandLine(pid);
        if (command.empty()) continue;
        kept.push_back(
            RunningServer{pid, std::move(name), std::move(ports), std::move(command), currentDirectory(pid)});
    }
    // A worker started by another listed server (a master and its forks) gives way to it.
    std::set<std::int32_t> keptPids;
    // Collected before anything is erased, so in a chain of three listed servers, each the parent
    // of the next, both lower ones go and the topmost stays. Only the direct parent is looked at.
    for (const auto& server : kept) keptPids.insert(server.pid);
    std::erase_if(kept, [&](const RunningServer& server) {
        auto parent = parentPid(server.pid);
        return parent && *parent != server.pid && keptPids.count(*parent);
    });
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RunningServer& a, const RunningServer& b) { return a.ports.front() < b.ports.front(); });
    return kept;
}

std::string RunningServers::shellWord(std::string_view argument) {
    // Without the quotes an empty argument would vanish from the joined line and shift the ones
    // after it.
    if (argument.empty()) return "''";
    if (!needsQuotes(argument)) return std::string(argument);
    std::string out = "'";
    for (char c : argument) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string RunningServers::shellLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += ' ';
        out += shellWord(arguments[i]);
    }
    return out;
}

}  // namespace tolvar
