/*
 * Finds the repositories behind a set of folders and describes their linked worktrees: whether the
 * commit is merged, what changed, what is new or ignored, and when it was last touched. Folders
 * become repositories in `repos`, and `list` turns each repository into worktrees, taking the
 * costly facts from a cache when the stamp still fits and asking git otherwise. Answers can also
 * be kept in GitAnswers, tied to stamps of the git files they depend on. When git fails on a
 * worktree's status or ignored files, that worktree is marked as having something to keep, not as
 * empty.
 */
#include "worktrees/Worktrees.hpp"

#include <algorithm>

#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Files.hpp"
#include "foundation/GitStamps.hpp"
#include "foundation/OwnChanges.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/FileStatus.hpp"
#include "platform/PathNames.hpp"
#include "worktrees/GitPorcelain.hpp"

namespace tolvar::Worktrees {

namespace {

// Turns an empty list into no value, so the optional fields of a worktree are set only when there
// is something to name. `reusable` depends on that difference.
std::optional<std::vector<std::string>> nonEmpty(const std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    return list;
}

// One generated name anywhere in the path is enough: "ios/xcuserdata/notes.txt" counts because of
// its middle part. Parts are compared whole, so "build2" does not match "build".
bool anyComponentGenerated(const std::string& entry) {
    for (const auto& part : piecesOf(entry, '/'))
        if (generatedNames().count(part)) return true;
    return false;
}

// Must cover the same fields as `factsOf`, or a cached worktree would differ from a freshly asked
// one. Branch, head, merged state and dates are left out because `list` works them out each time.
void copyFacts(const WorktreeFacts& facts, Worktree& w) {
    w.changed = facts.changed;
    w.untracked = facts.untracked;
    w.keep = facts.keep;
    w.newFiles = facts.newFiles;
    w.untrackedBuilds = facts.builds;
    w.releaseBuilds = facts.releases;
    w.junk = facts.junk;
}

// The values are matched by position, so their order has to follow the members of WorktreeFacts.
WorktreeFacts factsOf(const Worktree& w, std::string stamp) {
    return WorktreeFacts{std::move(stamp),
                         static_cast<int>(w.changed),
                         static_cast<int>(w.untracked),
                         w.keep,
                         w.newFiles,
                         w.untrackedBuilds,
                         w.releaseBuilds,
                         w.junk};
}

// A cached answer is reused while its stamp holds, unless it counts new entries it did not name
// (an answer from before the names were kept).
bool reusable(const WorktreeFacts& facts, const std::string& stamp) {
    // With untracked at 2 and neither new files nor releases named, git is asked again even though
    // the stamp fits. Named releases are enough, since they are part of the untracked count.
    return facts.stamp == stamp && !(facts.untracked > 0 && !facts.newFiles && !facts.releases);
}

// How far git answered about one worktree.
enum class Answer { full, noStatus, noIgnored };

// Asks git status about the worktree and fills in its counts, and, when it is otherwise clean,
// what git ignores in it that may hold data.
Answer askGit(Worktree& w, double gitLimit) {
    // Without core.quotePath=false git writes non-ASCII names as quoted octal escapes, which would
    // not match the names on disk. The "normal" mode reports a wholly untracked folder as one
    // entry, so the counts are of entries, not of files.
    auto out =
        runGit(w.path, {"-c", "core.quotePath=false", "status", "--porcelain", "--untracked-files=normal"}, gitLimit);
    if (!out) {
        // Silence from git counts as one change, so the worktree can't pass for a clean one.
        w.changed = 1;
        w.keep = {noAnswer};
        return Answer::noStatus;
    }
    auto status = GitPorcelain::status(*out);
    w.changed = status.changed;
    auto sorted = ProjectBuilds::classify(status.untracked, w.path);
    // Builds and junk stay out of the count: 3 work entries, 1 release and 4 builds give 4.
    w.untracked = static_cast<std::int64_t>(sorted.work.size() + sorted.releases.size());
    // At most five names are kept for display, while `untracked` holds the full count.
    if (!sorted.work.empty())
        w.newFiles = std::vector<std::string>(sorted.work.begin(),
                                              sorted.work.begin() + std::min<size_t>(5, sorted.work.size()));
    w.untrackedBuilds = nonEmpty(sorted.builds);
    w.releaseBuilds = nonEmpty(sorted.releases);
    w.junk = nonEmpty(sorted.junk);
    // The second git run is spent only on a worktree that otherwise looks clean. For one with
    // changes or new entries, `keep` stays unfilled, which does not mean that it has no ignored
    // data.
    if (w.changed == 0 && w.untracked == 0) {
        auto kept = ignoredData(w.path, gitLimit);
        if (!kept) {
            w.keep = {noAnswer};
            return Answer::noIgnored;
        }
        w.keep = std::move(*kept);
    }
    return Answer::full;
}

}  // namespace

// Built on first use and shared afterwards: the skip names of ProjectBuilds plus names that tools
// and systems write by themselves. Adding a name here makes `ignoredData` stop reporting every
// ignored entry with that name in its path.
const std::set<std::string, std::less<>>& generatedNames() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> all(ProjectBuilds::skipNames().begin(), ProjectBuilds::skipNames().end());
        for (const char* name : {"build",
                                 ".DS_Store",
                                 "__pycache__",
                                 ".pytest_cache",
                                 ".mypy_cache",
                                 ".ruff_cache",
                                 "next-env.d.ts",
                                 "expo-env.d.ts",
                                 ".flutter-plugins",
                                 ".flutter-plugins-dependencies",
                                 "ephemeral",
                                 "Generated.xcconfig",
                                 "flutter_export_environment.sh",
                                 "GeneratedPluginRegistrant.java",
                                 "GeneratedPluginRegistrant.swift",
                                 "GeneratedPluginRegistrant.h",
                                 "GeneratedPluginRegistrant.m",
                                 "local.properties",
                                 ".swiftpm",
                                 "xcuserdata"})
            all.insert(name);
        return all;
    }();
    return names;
}

std::vector<std::string> repos(const std::vector<std::string>& folders, GitAnswers* answers) {
    std::vector<std::string> result;
    std::set<std::string> asked, found;
    for (const auto& folder : folders) {
        if (folder.empty() || !fileExists(folder)) continue;
        // A folder under a repository already found needs no git run. This depends on the order
        // given: "/r/src" before "/r" asks twice, and `found` then drops the second answer.
        bool covered = std::any_of(result.begin(), result.end(), [&](const std::string& repo) {
            return folder == repo || folder.starts_with(repo + "/");
        });
        if (covered || !asked.insert(folder).second) continue;
        // The common directory is the same for the main checkout and its linked worktrees, so they
        // all lead to one repository.
        const std::vector<std::string> arguments{"rev-parse", "--path-format=absolute", "--git-common-dir"};
        auto common = answers ? answers->run(folder, arguments, gitSeconds, GitStamps::discovery(folder), Date::now())
                              : runGit(folder, arguments, gitSeconds);
        if (!common || common->empty()) continue;
        std::string repo = *common;
        // "/r/.git" becomes "/r", while a bare "/r.git" has no "/.git" at its end and stays whole.
        if (repo.ends_with("/.git")) repo.resize(repo.size() - 5);
        if (found.insert(repo).second) result.push_back(repo);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<Worktree> list(const std::string& repo, Date now) { return list(repo, nullptr, now); }

// A git failure gives the same empty list as a repository without linked worktrees.
std::vector<Worktree> list(const std::string& repo, FactsCache* cache, Date now, double gitLimit, GitAnswers* answers) {
    // The NUL-separated form gives every path as its bytes: a line break in a folder name cannot
    // make another path (the main checkout's, say) out of it.
    const std::vector<std::string> arguments{"worktree", "list", "--porcelain", "-z"};
    auto out = answers ? answers->run(repo, arguments, gitLimit, GitStamps::worktreeList(repo), Date::now())
                       : runGit(repo, arguments, gitLimit);
    if (!out || out->empty()) return {};
    auto blocks = GitPorcelain::worktreeBlocks(*out, true);
    std::vector<std::string> heads;
    // Git lists the main checkout first, so block 0 is skipped here and in the loop below.
    for (size_t i = 1; i < blocks.size(); ++i)
        if (!blocks[i].head.empty()) heads.push_back(blocks[i].head);
    const auto merged = answers ? mergedHeads(repo, heads, gitLimit, answers) : mergedCommits(repo, gitLimit);
    // Tolvar's own clearing in a worktree is no change of the person's.
    const OwnChanges own = OwnChanges::load(OwnChanges::file());
    std::vector<Worktree> result;
    for (size_t i = 1; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        if (block.path.empty() || block.prunable || !fileExists(block.path)) continue;
        Worktree w;
        w.path = block.path;
        w.repo = repo;
        w.project = lastComponent(repo);
        w.branch = block.branch;
        if (!block.head.empty()) w.head = block.head;
        w.merged = !block.head.empty() && merged.count(block.head) > 0;
        // When no time can be read, `now` stands in, so a worktree of unknown age looks new rather
        // than long abandoned.
        w.lastChange = lastGitChange(w.path, &own).value_or(now);
        w.created = createdDate(w.path).value_or(now);
        w.locked = block.locked;
        // The commit and the last change together decide whether cached facts still hold. A last
        // change that fell back to `now` yields a new stamp as time moves on, so such facts are
        // asked for again.
        const std::string stamp = block.head + " " + shortestDecimal(w.lastChange.seconds);
        if (cache) {
            auto hit = cache->find(w.path);
            if (hit != cache->end() && reusable(hit->second, stamp)) {
                copyFacts(hit->second, w);
                result.push_back(std::move(w));
                continue;
            }
        }
        // An answer git did not give is never cached: the next listing asks again.
        if (askGit(w, gitLimit) == Answer::full && cache) (*cache)[w.path] = factsOf(w, stamp);
        result.push_back(std::move(w));
    }
    return result;
}

namespace {

// Those that don't exist are simply missing from git's answer, so a repository without a remote is
// judged by its local branches.
const std::vector<std::string> mainRefs{"refs/remotes/origin/HEAD", "refs/remotes/origin/main",
                                        "refs/remotes/origin/master", "refs/heads/main", "refs/heads/master"};

std::vector<std::string> mainTips(const std::string& repo, double gitLimit, GitAnswers* answers) {
    std::vector<std::string> arguments{"for-each-ref", "--format=%(objectname)"};
    arguments.insert(arguments.end(), mainRefs.begin(), mainRefs.end());
    std::optional<std::string> refs;
    if (answers) {
        std::optional<GitStamps::Stamps> stamps;
        if (auto layout = GitStamps::layout(repo)) {
            stamps = GitStamps::base(*layout);
            // If the refs can't be stamped, the stamps are dropped altogether: an answer tied only
            // to the base stamps could outlive a move of a main branch.
            if (stamps && !GitStamps::addRefs(*stamps, *layout, mainRefs)) stamps.reset();
        }
        refs = answers->run(repo, arguments, gitLimit, stamps, Date::now());
    } else {
        refs = runGit(repo, arguments, gitLimit);
    }
    std::vector<std::string> tips;
    // Several refs often point at the same commit, for example origin/HEAD and origin/main, so
    // each tip is kept once.
    for (auto& line : splitLines(refs.value_or("")))
        if (!line.empty() && std::find(tips.begin(), tips.end(), line) == tips.end()) tips.push_back(line);
    return tips;
}

// No value means git failed, which `mergedHeads` must tell from an empty set so that it never
// saves a failure as "no". The cap bounds the output; a commit past the first 200000 listed counts
// as not merged.
std::optional<std::set<std::string>> commitsFrom(const std::string& repo, const std::vector<std::string>& tips,
                                                 double gitLimit) {
    std::vector<std::string> arguments{"rev-list", "--max-count=200000"};
    arguments.insert(arguments.end(), tips.begin(), tips.end());
    auto commits = runGit(repo, arguments, gitLimit);
    if (!commits) return std::nullopt;
    std::set<std::string> out;
    for (auto& line : splitLines(*commits))
        if (!line.empty()) out.insert(line);
    return out;
}

}  // namespace

// Merged means reachable from at least one main tip. A branch that was squashed or rebased into
// main has other commit ids and is not found. A failure gives an empty set, so nothing counts as
// merged.
std::set<std::string> mergedCommits(const std::string& repo, double gitLimit) {
    const auto tips = mainTips(repo, gitLimit, nullptr);
    if (tips.empty()) return {};
    return commitsFrom(repo, tips, gitLimit).value_or(std::set<std::string>{});
}

std::set<std::string> mergedHeads(const std::string& repo, const std::vector<std::string>& heads, double gitLimit,
                                  GitAnswers* answers) {
    const auto tips = mainTips(repo, gitLimit, answers);
    if (tips.empty() || heads.empty()) return {};
    // The commit list of fixed tips never changes but through the history's own overrides: one
    // yes or no per head is kept instead of the list, which may run to megabytes.
    std::optional<GitStamps::Stamps> stamps;
    if (auto layout = GitStamps::layout(repo); layout && answers) {
        stamps = GitStamps::base(*layout);
        if (stamps) GitStamps::addHistory(*stamps, *layout);
    }
    // This is a key for the saved answer, not a command that is run. It contains the tips, so once
    // a main branch moves the old answers no longer match. The cap in it should stay equal to the
    // one in `commitsFrom`.
    auto questionOf = [&](const std::string& head) {
        return GitAnswers::question(repo, {"rev-list", "--max-count=200000", joined(tips, " "), "has", head});
    };
    const Date now = Date::now();
    std::set<std::string> out;
    bool known = stamps.has_value();
    if (known) {
        for (const auto& head : heads) {
            auto saved = answers->recall(questionOf(head), *stamps, now);
            if (!saved) {
                // One missing answer ends the recall, because a single commit list settles all
                // heads at once.
                known = false;
                break;
            }
            if (*saved == "yes") out.insert(head);
        }
    }
    if (known) return out;
    // Drops the yeses gathered before the gap; the full list decides every head anew.
    out.clear();
    // `commitsFrom` runs git directly rather than through `answers`, so this question is counted
    // by hand.
    if (answers) ++answers->asked;
    auto commits = commitsFrom(repo, tips, gitLimit);
    if (!commits) return {};
    for (const auto& head : heads) {
        const bool in = commits->count(head) > 0;
        if (in) out.insert(head);
        if (stamps) answers->keep(questionOf(head), *stamps, in ? "yes" : "no", now);
    }
    return out;
}

// Reads the one-line file that a linked worktree has in place of a ".git" folder. "gitdir:
// /r/.git/worktrees/a" gives the part after the first 8 characters; a relative path is taken from
// the worktree.
std::optional<std::string> gitDir(const std::string& worktree) {
    auto bytes = readFile(joinPath(worktree, ".git"));
    if (!bytes) return std::nullopt;
    std::string text = decodeUTF8Lossy(*bytes);
    if (!text.starts_with("gitdir: ")) return std::nullopt;
    std::string dir = trimmed(std::string_view(text).substr(8));
    if (dir.empty()) return std::nullopt;
    if (!dir.starts_with("/")) dir = joinPath(worktree, dir);
    return dir;
}

// Takes the newest time that can be read; missing files are passed over. Staging rewrites the
// index, switching branches rewrites HEAD, and commits add to its log. With `own` given, its
// personal time replaces the folder's plain modification time.
std::optional<Date> lastGitChange(const std::string& worktree, const OwnChanges* own) {
    std::optional<Date> latest;
    auto take = [&](std::optional<Date> when) {
        if (when && (!latest || *when > *latest)) latest = when;
    };
    if (auto dir = gitDir(worktree))
        for (const char* name : {"index", "HEAD", "logs/HEAD"}) take(lastModified(joinPath(*dir, name)));
    take(own ? own->personalTime(worktree) : lastModified(worktree));
    return latest;
}

// Tries the sources from best to weakest. The modification time of the git directory comes last
// because it moves whenever an entry is added or removed there.
std::optional<Date> createdDate(const std::string& worktree) {
    if (auto born = birthTime(worktree)) return Date::fromSeconds(*born);
    auto dir = gitDir(worktree);
    if (!dir) return std::nullopt;
    if (auto born = birthTime(*dir)) return Date::fromSeconds(*born);
    // Written once when git adds the worktree and never again.
    if (auto written = lastModified(joinPath(*dir, "commondir"))) return written;
    return lastModified(*dir);
}

// An empty list means that git answered and nothing ignored looks worth keeping; no value means
// git didn't answer. Callers must not treat the two alike.
std::optional<std::vector<std::string>> ignoredData(const std::string& worktree, double gitLimit) {
    auto out = runGit(worktree, {"status", "--porcelain", "--ignored=matching", "--untracked-files=normal"}, gitLimit);
    if (!out) return std::nullopt;
    std::vector<std::string> kept;
    for (auto& entry : GitPorcelain::ignored(*out)) {
        // TypeScript's build info files are matched by their ending, since the part before it
        // varies with the project.
        if (anyComponentGenerated(entry) || entry.ends_with(".tsbuildinfo")) continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace tolvar::Worktrees
