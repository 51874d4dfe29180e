#include "worktrees/WorktreeSafety.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cleanup/TolvarTrash.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "platform/Trash.hpp"
#include "services/RunningServers.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::WorktreeSafety {

namespace {

std::string withoutSlash(const std::string& entry) {
    return entry.ends_with("/") ? entry.substr(0, entry.size() - 1) : entry;
}

std::int64_t sizeOf(const std::string& worktree, const std::string& entry,
                    const ProjectBuilds::MeasureFolder& measure) {
    const std::string path = joinPath(worktree, withoutSlash(entry));
    if (entry.ends_with("/")) return measure ? measure(path).allocated : 0;
    auto info = fileInfo(path, false);
    return info ? info->size : 0;
}

void largestFirst(std::vector<Kept>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Kept& a, const Kept& b) { return a.bytes > b.bytes; });
}

std::string oneDecimalPlaces(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

// The items moved into the holder so far, as (place in the worktree, place in the holder).
using Moves = std::vector<std::pair<std::string, std::string>>;

// Puts the moved items back, the last moved first; what could not go back stays in the holder,
// which is then kept. The words for what stayed, empty when everything went back.
std::string moveBack(const Moves& moves, const std::string& holder) {
    std::vector<std::string> stayed;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (!renameWithoutReplacing(it->second, it->first).ok()) stayed.push_back(it->second);
    if (stayed.empty()) {
        (void)folders::removeItem(holder, Paths::userHome());
        return {};
    }
    return "; " + joined(stayed, ", ") +
           (stayed.size() == 1 ? " couldn't be put back and is still there"
                               : " couldn't be put back and are still there");
}

}  // namespace

const std::set<std::string, std::less<>>& junkNames() {
    static const std::set<std::string, std::less<>> names{".DS_Store", "next-env.d.ts", ".eslintcache",
                                                          ".stylelintcache"};
    return names;
}

std::optional<std::vector<std::string>> ignored(const std::string& folder) {
    auto out = runGit(folder, {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"},
                      Worktrees::gitSeconds);
    if (!out) return std::nullopt;
    return withoutEnclosingFolders(piecesOf(*out, '\0'));
}

std::vector<std::string> withoutEnclosingFolders(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        bool holdsOthers = entry.ends_with("/") &&
                           std::any_of(entries.begin(), entries.end(),
                                       [&](const std::string& o) { return o != entry && o.starts_with(entry); });
        if (!holdsOthers) kept.push_back(entry);
    }
    return kept;
}

bool isBuildOutput(const std::string& entry, const std::string& worktree) {
    if (!entry.ends_with("/")) return false;
    const std::string folder = joinPath(worktree, withoutSlash(entry));
    const std::string name = lastComponent(folder);
    if (ProjectBuilds::skipNames().count(name)) return true;
    return ProjectBuilds::isBuildName(name) && ProjectBuilds::kind(name, parentFolder(folder)) &&
           !ProjectBuilds::holdsRelease(folder, 50'000);
}

bool isJunk(const std::string& entry) {
    const std::string bare = withoutSlash(entry);
    const std::string name = lastComponent(bare);
    return junkNames().count(name) || name.ends_with(".tsbuildinfo") || name.ends_with(".pyc");
}

bool isCache(const std::string& entry, const std::string& worktree) {
    if (isBuildOutput(entry, worktree) || isJunk(entry)) return true;
    for (const auto& part : piecesOf(entry, '/'))
        if (Worktrees::generatedNames().count(part)) return true;
    return false;
}

std::optional<std::vector<Kept>> data(const std::string& worktree, const std::optional<std::vector<std::string>>& given,
                                      const ProjectBuilds::MeasureFolder& measure) {
    auto entries = given ? given : ignored(worktree);
    if (!entries) return std::nullopt;
    std::vector<Kept> out;
    for (const auto& entry : *entries)
        if (!isCache(entry, worktree)) out.push_back(Kept{entry, sizeOf(worktree, entry, measure)});
    largestFirst(out);
    return out;
}

std::string byteCountText(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    struct Unit {
        const char* name;
        double size;
        int places;
    };
    static constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
    const double value = static_cast<double>(bytes);
    for (size_t i = 0; i < std::size(units); ++i) {
        const Unit& unit = units[i];
        double scale = 1;
        for (int place = 0; place < unit.places; ++place) scale *= 10;
        const double shown = roundAway(value / unit.size * scale) / scale;
        // 999,999 bytes read as "1 MB", not "1,000 KB".
        if (shown >= 1000 && i + 1 < std::size(units)) continue;
        return oneDecimalPlaces(shown, unit.places) + " " + unit.name;
    }
    return std::to_string(bytes) + " bytes";
}

std::string words(const std::vector<Kept>& items, int limit) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < items.size() && static_cast<int>(i) < limit; ++i)
        parts.push_back(items[i].path + " (" + byteCountText(items[i].bytes) + ")");
    std::string out = joined(parts, ", ");
    if (static_cast<int>(items.size()) > limit && limit >= 0)
        out += " and " + std::to_string(items.size() - static_cast<size_t>(limit)) + " more";
    return out;
}

std::string holderFolder(const std::string& worktree) {
    std::string bare = worktree;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    return joinPath(parentFolder(bare), lastComponent(bare) + " \u2013 files git ignored");
}

std::optional<std::string> notTheWorktree(const std::string& worktree, const std::string& repo,
                                          const std::optional<std::string>& head, std::string* record) {
    const std::string no = "it is no longer a worktree of " + repo;
    if (!folders::isPlainFolder(worktree)) return no + " (its folder is gone or a link)";
    if (auto link = folders::linkInPath(worktree)) return no + " (" + *link + " is a symbolic link)";
    auto dotGit = fileInfo(joinPath(worktree, ".git"), false);
    if (!dotGit || dotGit->kind != FileInfo::Kind::regular) return no + " (its .git is not a worktree's file)";
    auto own = Worktrees::gitDir(worktree);
    auto common = runGit(repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, Worktrees::gitSeconds);
    if (!own || !common || common->empty()) return no + " (git didn't say where its git folder is)";
    const auto entry = folders::realPath(*own);
    const auto entries = folders::realPath(joinPath(*common, "worktrees"));
    if (!entry || !entries || parentFolder(*entry) != *entries)
        return no + " (its .git doesn't point to the repository's worktree entry)";
    // The entry must name this folder back: folders swapped since the look point elsewhere.
    auto named = readFile(joinPath(*entry, "gitdir"), 64 * 1024);
    std::string back = named ? trimmed(decodeUTF8Lossy(*named)) : std::string();
    if (!back.empty() && !back.starts_with("/")) back = joinPath(*entry, back);
    const auto backReal = back.empty() ? std::nullopt : folders::realPath(back);
    if (!backReal || backReal != folders::realPath(joinPath(worktree, ".git")))
        return "it isn't the worktree that was looked at: its .git belongs to " +
               (back.empty() ? std::string("no worktree") : parentFolder(back));
    // And hold the commit that was judged.
    if (!head) return "git didn't say which commit it holds";
    auto at = runGit(repo, {"--git-dir=" + *entry, "rev-parse", "--verify", "-q", "HEAD^{commit}"},
                     Worktrees::gitSeconds);
    if (!at || *at != *head) return "it changed since the last look (it no longer holds " + head->substr(0, 12) + ")";
    auto top = runGit(worktree, {"rev-parse", "--show-toplevel"}, Worktrees::gitSeconds);
    if (!top || folders::realPath(*top) != folders::realPath(worktree))
        return no + " (git doesn't take it as a worktree)";
    // Submodules of a linked worktree keep their own commits in its git folder, which goes too.
    if (!folders::list(joinPath(*entry, "modules")).empty())
        return "its submodules keep commits in " + joinPath(*entry, "modules") + " that would go with it";
    if (record) *record = *entry;
    return std::nullopt;
}

namespace {

// The repositories of their own inside the worktree (folders holding a ".git", relative, ending
// in "/"), outermost only, met by the look before the removal.
std::vector<std::string> outermost(std::vector<std::string> repositories) {
    std::sort(repositories.begin(), repositories.end());
    std::vector<std::string> out;
    for (auto& r : repositories)
        if (std::none_of(out.begin(), out.end(), [&](const std::string& o) { return r.starts_with(o); }))
            out.push_back(std::move(r));
    return out;
}

// The ignored entry that holds a relative path ("x/y/"), none when git does not ignore it.
std::optional<std::string> ignoredEntryOf(const std::string& relative, const std::vector<std::string>& entries) {
    for (const auto& e : entries)
        if (e.ends_with("/") ? relative.starts_with(e) : relative == e + "/") return e;
    return std::nullopt;
}

// What is left of a worktree folder a removal stopped in, in words.
std::string leftWords(const std::string& worktree) {
    auto entries = folders::list(worktree);
    if (entries.empty()) return "";
    std::vector<std::string> names;
    bool git = false;
    for (const auto& e : entries) {
        if (e.name == ".git") {
            git = true;
            continue;
        }
        names.push_back(e.name);
    }
    if (git) names.insert(names.begin(), ".git");
    std::vector<std::string> shown(names.begin(), names.begin() + static_cast<long>(std::min<size_t>(names.size(), 4)));
    std::string text = "; left in it: " + joined(shown, ", ");
    if (names.size() > 4) text += " and " + std::to_string(names.size() - 4) + " more";
    if (git) text += " (git still knows it as a worktree)";
    return text;
}

}  // namespace

bool remove(const std::string& worktree, const std::string& repo, const std::string& branch,
            const std::optional<std::string>& head, bool movingData,
            const std::optional<std::vector<std::string>>& given, Date now, const Tools& tools, Removal* done,
            std::string* why) {
    auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    std::string record;
    if (auto other = notTheWorktree(worktree, repo, head, &record)) return refuse(*other);
    auto entries = given ? given : ignored(worktree);
    if (!entries) return refuse("git didn't say which files it ignores");

    // Everything the removal would meet is looked at before anything moves: a refusal after the
    // data went to the Trash would leave the worktree without it.
    std::vector<std::string> repositories;
    auto look = folders::checkRemoval(worktree, Paths::userHome(), [&](const std::string& relative, bool) {
        if (relative != ".git" && lastComponent(relative) == ".git")
            repositories.push_back(relative.size() > 4 ? relative.substr(0, relative.size() - 4) : std::string());
    });
    if (!look.ok()) return refuse("its folder can't be removed safely (" + look.why() + "); nothing was moved");

    auto kept = data(worktree, entries, tools.measure).value_or(std::vector<Kept>{});
    // A repository of its own is work that may exist nowhere else, wherever it lies.
    for (const auto& inner : outermost(repositories)) {
        auto holder = ignoredEntryOf(inner, *entries);
        if (!holder) return refuse("its " + inner + " is a git repository of its own");
        if (!isCache(*holder, worktree)) continue;  // moves with its data entry
        kept.push_back(Kept{inner, tools.measure ? tools.measure(joinPath(worktree, withoutSlash(inner))).allocated : 0});
    }
    largestFirst(kept);

    Removal removal;
    removal.branch = branch;
    removal.head = head;
    if (!kept.empty()) {
        if (!movingData) return refuse("its " + words(kept, 2) + " may exist nowhere else");
        const std::string holder = holderFolder(worktree);
        if (fileExists(holder)) return refuse(lastComponent(holder) + " is in the way");
        if (!tools.trash)
            return refuse("the Trash wouldn't take its files git ignores (no Trash); nothing was deleted");
        Moves moves;
        Outcome failed = makeFolders(holder);
        for (size_t i = 0; failed.ok() && i < kept.size(); ++i) {
            const std::string from = joinPath(worktree, withoutSlash(kept[i].path));
            const std::string to = joinPath(holder, withoutSlash(kept[i].path));
            failed = makeFolders(parentFolder(to));
            if (failed.ok()) failed = renameWithoutReplacing(from, to);
            if (failed.ok()) moves.emplace_back(from, to);
        }
        std::int64_t bytes = 0;
        for (const auto& k : kept) bytes += k.bytes;
        std::string placed;
        if (failed.ok())
            failed = TolvarTrash::moveAndRecord(*tools.trash, holder,
                                                "files git ignored in the worktree " + lastComponent(worktree), bytes,
                                                now, &placed);
        if (!failed.ok()) {
            const std::string stayed = moveBack(moves, holder);
            return refuse("the Trash wouldn't take its files git ignores (" + failed.why() + "); nothing was deleted" +
                          stayed);
        }
        removal.dataFolder = placed.empty() ? holder : placed;
        removal.movedData = kept;
    }
    for (const auto& entry : *entries) {
        if (!entry.ends_with("/") || !isCache(entry, worktree)) continue;
        const std::string path = joinPath(worktree, withoutSlash(entry));
        if (!fileExists(path)) continue;
        removal.clearedBuilds.push_back(Kept{entry, tools.measure ? tools.measure(path).allocated : 0});
    }
    largestFirst(removal.clearedBuilds);
    if (auto url = runGit(repo, {"remote", "get-url", "origin"}, Worktrees::gitSeconds); url && !trimmed(*url).empty())
        removal.remote = trimmed(*url);

    const std::string inTrash =
        removal.dataFolder ? "; its files git ignores are in the Trash as " + lastComponent(*removal.dataFolder) : "";
    // Looked at again right before the delete: the folder may have been swapped meanwhile.
    if (auto other = notTheWorktree(worktree, repo, head, &record)) return refuse(*other + inTrash);
    // The remover takes ".git" last, so a removal that stops part-way leaves a worktree git knows.
    auto deleted = folders::removeItem(worktree, Paths::userHome());
    if (!deleted.ok())
        return refuse("its folder couldn't be deleted (" + deleted.why() + ")" + leftWords(worktree) + inTrash);
    // Only this worktree's own record goes; the records of others stay, whether or not their
    // folders are there now (a folder on a disk that isn't mounted, one moved for a while).
    (void)folders::removeItem(record, Paths::userHome());
    if (done) *done = std::move(removal);
    return true;
}

std::string recreate(const std::string& worktree, const std::string& repo, const std::string& branch,
                     const std::optional<std::string>& head) {
    auto q = [](const std::string& word) { return RunningServers::shellLine({word}); };
    const std::string base = "git -C " + q(repo) + " worktree add";
    if (!branch.empty() && branch != "(detached)") {
        std::string text = base + " " + q(worktree) + " " + q(branch);
        if (head)
            text += " (or " + base + " -b " + q(branch) + " " + q(worktree) + " " + q(head->substr(0, 12)) +
                    " if the branch is gone)";
        return text;
    }
    return base + " --detach " + q(worktree) + " " + (head ? q(head->substr(0, 12)) : std::string("<commit>"));
}

}  // namespace tolvar::WorktreeSafety
