/*
 * Sorts what git ignores in a worktree into rebuildable files and the user's data, and checks that
 * a folder is still the worktree that was judged. Entries flow from ignored through isCache into
 * data, which sizes and orders them, and words turns the result into text. An entry keeps git's
 * trailing slash, which is how the code tells a folder from a file. Nothing here moves or deletes
 * a file: the rest works out the names of neighbouring folders and the command that brings a
 * worktree back.
 */
#include "worktrees/WorktreeSafety.hpp"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cleanup/TolvarTrash.hpp"
#include "cleanup/TreeEntries.hpp"
#include "foundation/Digest.hpp"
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

// A folder counts as 0 when no measure function was given, and a file as 0 when its status can't
// be read.
std::int64_t sizeOf(const std::string& worktree, const std::string& entry,
                    const ProjectBuilds::MeasureFolder& measure) {
    const std::string path = joinPath(worktree, withoutSlash(entry));
    if (entry.ends_with("/")) return measure ? measure(path).allocated : 0;
    auto info = fileInfo(path, false);
    return info ? info->size : 0;
}

void largestFirst(std::vector<Kept>& items) {
    // The sort is stable, so entries of equal size stay in the order they were listed.
    std::stable_sort(items.begin(), items.end(), [](const Kept& a, const Kept& b) { return a.bytes > b.bytes; });
}

std::string oneDecimalPlaces(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string out = text;
    // Zeros are stripped only after a decimal point, or "100" would shrink to "1". "1.50" becomes
    // "1.5" and "2.0" becomes "2".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

}  // namespace

const std::set<std::string, std::less<>>& junkNames() {
    static const std::set<std::string, std::less<>> names{".DS_Store", "next-env.d.ts", ".eslintcache",
                                                          ".stylelintcache"};
    return names;
}

std::optional<std::vector<std::string>> ignored(const std::string& folder) {
    // Bytes as git gives them: a name that is not UTF-8 is still the name on disk.
    auto out = runGitBytes(folder, {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"},
                           Worktrees::gitSeconds);
    // No answer stays distinct from an empty list, which means that git ignores nothing here.
    if (!out) return std::nullopt;
    // Entries are split at the NUL that -z writes, so a name with a line break in it stays whole.
    return withoutEnclosingFolders(piecesOf(*out, '\0'));
}

std::vector<std::string> withoutEnclosingFolders(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        // From "a/" and "a/b" only "a/b" is kept. The slash is part of the comparison, so "build/"
        // is not taken to enclose "build2/x", and the inequality test stops an entry from dropping
        // itself.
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
    // The release check comes before any name decides: a release lies in "build" or "dist" too.
    if (holdsRelease(entry, worktree)) return false;
    // These names settle it alone. A build name on the next line also needs ProjectBuilds::kind to
    // recognise it from the folder it lies in.
    if (ProjectBuilds::skipNames().count(name)) return true;
    return ProjectBuilds::isBuildName(name) && ProjectBuilds::kind(name, parentFolder(folder));
}

bool holdsRelease(const std::string& entry, const std::string& worktree) {
    const std::string path = joinPath(worktree, withoutSlash(entry));
    if (!entry.ends_with("/")) {
        // The extension is lowercased first, so "App.APK" counts as well.
        const std::string ext = lowercased(pathExtension(lastComponent(path)));
        return std::find(ProjectBuilds::releaseExtensions.begin(), ProjectBuilds::releaseExtensions.end(), ext) !=
               ProjectBuilds::releaseExtensions.end();
    }
    // The whole entry path is tested, so anything below a node_modules folder is left out before
    // the folder is searched.
    for (const auto& part : piecesOf(entry, '/'))
        if (part == "node_modules") return false;
    return ProjectBuilds::holdsRelease(path, 50'000);
}

bool isJunk(const std::string& entry) {
    const std::string bare = withoutSlash(entry);
    const std::string name = lastComponent(bare);
    return junkNames().count(name) || name.ends_with(".tsbuildinfo") || name.ends_with(".pyc");
}

bool isCache(const std::string& entry, const std::string& worktree) {
    if (isJunk(entry)) return true;
    // This must come before the name tests below: a release inside a generated folder would
    // otherwise pass as rebuildable and be missing from data.
    if (holdsRelease(entry, worktree)) return false;
    if (isBuildOutput(entry, worktree)) return true;
    for (const auto& part : piecesOf(entry, '/'))
        if (Worktrees::generatedNames().count(part)) return true;
    return false;
}

std::optional<std::vector<Kept>> data(const std::string& worktree, const std::optional<std::vector<std::string>>& given,
                                      const ProjectBuilds::MeasureFolder& measure) {
    // Git is asked only when no list was given; an empty list is an answer and is used as it is.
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
    // Takes the first unit whose rounded value stays below 1000. 1,540,000 bytes round to 1000 or
    // more in KB, then in MB 15.4 tenths round to 15, giving "1.5 MB". The last unit is used
    // however large the value gets.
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
    // Four items with a limit of 2 end in "and 2 more". A negative limit lists nothing and adds no
    // count.
    if (static_cast<int>(items.size()) > limit && limit >= 0)
        out += " and " + std::to_string(items.size() - static_cast<size_t>(limit)) + " more";
    return out;
}

namespace {

// Trailing slashes are dropped so that "/a/b/" and "/a/b" lead to the same neighbouring folders; a
// lone "/" is kept.
std::string bareFolder(const std::string& worktree) {
    std::string bare = worktree;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    return bare;
}

// The Trash names its item after the holder, adds ".N" when the name is taken, and names the
// item's ".trashinfo" after it: the holder's name leaves room for both.
constexpr std::size_t holderNameLimit =
    NAME_MAX - std::string_view(".trashinfo").size() - std::string_view(".10000").size();

}  // namespace

std::string holderFolder(const std::string& worktree) {
    const std::string bare = bareFolder(worktree);
    const std::string name = lastComponent(bare);
    return joinPath(parentFolder(bare), fittedName(name, " \u2013 files git ignored", name, holderNameLimit));
}

// The name depends only on the worktree's own, so the same worktree gets the same folder on every
// call. The parent is shared, so its last component is enough to tell neighbours apart.
std::string asideFolder(const std::string& worktree) {
    const std::string bare = bareFolder(worktree);
    return joinPath(parentFolder(bare), ".tolvar-removing-" + sha256Hex(lastComponent(bare)).substr(0, 16));
}

std::string dataWhat(const std::string& worktree) {
    return "files git ignored in the worktree " + lastComponent(worktree);
}

std::optional<std::string> placeOf(const std::string& path) {
    const std::string folder = parentFolder(path);
    // Only the folder two levels up has to exist. If "/link" leads to "/real", "/link/wt/.git"
    // gives "/real/wt/.git" even while "wt" is renamed away.
    auto above = folders::realPath(parentFolder(folder));
    if (!above) return std::nullopt;
    return joinPath(joinPath(*above, lastComponent(folder)), lastComponent(path));
}

// Checks the folder itself first, then that it and the repository's entry point to each other,
// then the commit, git's top level and the submodules. The first failure returns its reason, and a
// git call that fails counts as a refusal.
std::optional<std::string> notTheWorktree(const std::string& worktree, const std::string& repo,
                                          const std::optional<std::string>& head, std::string* record,
                                          const std::string& judged) {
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
    // Both sides are resolved paths, so links on the way don't matter; the entry must lie directly
    // in the repository's "worktrees" folder.
    if (!entry || !entries || parentFolder(*entry) != *entries)
        return no + " (its .git doesn't point to the repository's worktree entry)";
    // The entry must name this folder back: folders swapped since the look point elsewhere.
    auto named = readFile(joinPath(*entry, "gitdir"), 64 * 1024);
    std::string back = named ? trimmed(*named) : std::string();
    // The entry may name the folder by a relative path, which is taken from the entry itself.
    if (!back.empty() && !back.starts_with("/")) back = joinPath(*entry, back);
    const auto backPlace = back.empty() ? std::nullopt : placeOf(back);
    // After the folder was set aside, the entry still names its old place, so the comparison uses
    // judged when it is given.
    if (!backPlace || backPlace != placeOf(joinPath(judged.empty() ? worktree : judged, ".git")))
        return "it isn't the worktree that was looked at: its .git belongs to " +
               (back.empty() ? std::string("no worktree") : parentFolder(back));
    // And hold the commit that was judged.
    if (!head) return "git didn't say which commit it holds";
    // HEAD is read through the entry just verified, not through whatever the folder's .git leads
    // to by now.
    auto at = runGit(repo, {"--git-dir=" + *entry, "rev-parse", "--verify", "-q", "HEAD^{commit}"},
                     Worktrees::gitSeconds);
    if (!at || *at != *head) return "it changed since the last look (it no longer holds " + head->substr(0, 12) + ")";
    auto top = runGit(worktree, {"rev-parse", "--show-toplevel"}, Worktrees::gitSeconds);
    if (!top || folders::realPath(*top) != folders::realPath(worktree))
        return no + " (git doesn't take it as a worktree)";
    // Submodules of a linked worktree keep their own commits in its git folder, which goes too.
    if (!folders::list(joinPath(*entry, "modules")).empty())
        return "its submodules keep commits in " + joinPath(*entry, "modules") + " that would go with it";
    // Written only after the checks above have passed, so a refusal leaves the caller's value as
    // it was.
    if (record) *record = *entry;
    return std::nullopt;
}

std::string recreate(const std::string& worktree, const std::string& repo, const std::string& branch,
                     const std::optional<std::string>& head) {
    // Each path and branch is quoted as a shell word of its own, since people may paste the line.
    auto q = [](const std::string& word) { return RunningServers::shellLine({word}); };
    const std::string base = "git -C " + q(repo) + " worktree add";
    if (!branch.empty() && branch != "(detached)") {
        std::string text = base + " " + q(worktree) + " " + q(branch);
        // With a known commit a second command is offered that makes the branch again from its
        // first 12 digits, for when the branch was deleted.
        if (head)
            text += " (or " + base + " -b " + q(branch) + " " + q(worktree) + " " + q(head->substr(0, 12)) +
                    " if the branch is gone)";
        return text;
    }
    // An empty or detached branch is brought back by commit; without a known head the reader has
    // to fill one in.
    return base + " --detach " + q(worktree) + " " + (head ? q(head->substr(0, 12)) : std::string("<commit>"));
}

}  // namespace tolvar::WorktreeSafety
