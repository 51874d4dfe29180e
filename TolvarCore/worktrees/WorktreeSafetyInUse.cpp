// Who is in a folder: working folders, open and mapped files of the person's processes, and services that run there.
#include <climits>
#include <cstdlib>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "platform/ProcFS.hpp"
#include "sampling/ProcessFacts.hpp"
#include "sessions/EditorFolders.hpp"
#include "worktrees/WorktreeSafety.hpp"

namespace tolvar::WorktreeSafety {

namespace {

// Only "~" and a leading "~/" are expanded. A form such as "~name/x" comes back as it was given.
std::string expandedHome(const std::string& path) {
    if (path == "~") return Paths::userHome();
    if (path.starts_with("~/")) return joinPath(Paths::userHome(), path.substr(2));
    return path;
}

// The added slash keeps siblings apart: "/w/ab" does not lie within "/w/a". The root "/" is used
// as it is, because "//" would match no ordinary path.
bool within(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root == "/" ? root : root + "/");
}

}  // namespace

std::vector<Process> processes(bool mapped) {
    const uid_t me = procfs::ownUid();
    std::vector<Process> out;
    for (pid_t pid : allPids()) {
        // Only the user's own processes: another user's facts are not readable anyway, and
        // nothing they do is the user's work in the folder.
        if (procfs::readUid(pid) != me) continue;
        out.push_back(Process{pid, currentDirectory(pid), EditorFolders::executablePath(pid),
                              EditorFolders::openFiles(pid),
                              mapped ? procfs::mappedFilePaths(pid) : std::vector<std::string>{}});
    }
    return out;
}

// Keeps one entry per service, even one without paths. From the command only words that begin with
// "/" count, so a relative argument says nothing about where a service runs.
std::vector<std::pair<std::string, std::vector<std::string>>> servicePaths(const std::vector<Service>& services) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& service : services) {
        std::vector<std::string> paths;
        if (!service.directory.empty()) paths.push_back(expandedHome(service.directory));
        for (const auto& word : service.command)
            if (word.starts_with("/")) paths.push_back(word);
        out.emplace_back(service.name, std::move(paths));
    }
    return out;
}

// Resolves the longest part of the path that still exists and puts the missing tail back on. With
// "/link" leading to "/real" and "a" missing, "/link/a/b" collects "b", then "a", and the reverse
// walk gives "/real/a/b". If nothing resolves, the path returns unchanged.
std::string canonicalPath(const std::string& path) {
    std::string head = path;
    std::vector<std::string> rest;
    while (head.size() >= 2) {
        if (auto real = folders::realPath(head)) {
            std::string out = *real;
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) out = joinPath(out, *it);
            return out;
        }
        rest.push_back(lastComponent(head));
        std::string up = parentFolder(head);
        if (up == head) break;
        head = up;
    }
    return path;
}

bool isInside(const std::optional<std::string>& path, const std::string& root) {
    if (!path || path->empty()) return false;
    // The plain text comparison comes first, so links are resolved only for paths that don't
    // already match. `root` must be canonical beforehand, as usedBy makes it.
    const std::string compared = within(*path, root) ? *path : canonicalPath(*path);
    return within(compared, root);
}

std::optional<std::string> usedBy(const std::string& folder, const std::vector<Process>& processes,
                                  const std::vector<std::pair<std::string, std::vector<std::string>>>& services) {
    const std::string root = canonicalPath(folder);
    for (const auto& [name, paths] : services)
        for (const auto& path : paths)
            if (isInside(path, root)) return "Tolvar's service " + name + " runs from it";
    const pid_t self = procfs::ownPid();
    for (const auto& p : processes) {
        // Tolvar's own process doesn't count as a user of the folder.
        if (p.pid == self) continue;
        const std::string label = p.executable ? lastComponent(*p.executable) : "pid " + std::to_string(p.pid);
        const std::string who = label + " (pid " + std::to_string(p.pid) + ")";
        if (isInside(p.cwd, root) || isInside(p.executable, root)) return who + " runs in it";
        // The address of the list later tells "open" from "mapped". Open files come first, so a
        // file in both lists is reported as open.
        for (const auto* files : {&p.files, &p.mapped})
            for (const auto& file : *files) {
                if (file.empty() || !isInside(file, root)) continue;
                const std::string matched = within(file, root) ? file : canonicalPath(file);
                // With root "/w/a", the file "/w/a/src/x.c" is cut at 5 and shown as "src/x.c". A
                // match equal to the root is shown whole, since cutting past its end would throw.
                const std::string inside = matched.size() > root.size() ? matched.substr(root.size() + 1) : matched;
                return who + " has " + inside + (files == &p.files ? " open" : " mapped");
            }
    }
    return std::nullopt;
}

}  // namespace tolvar::WorktreeSafety
