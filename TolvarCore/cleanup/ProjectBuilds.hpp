#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "foundation/Date.hpp"
#include "foundation/GitAnswers.hpp"
#include "foundation/OwnChanges.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/EditorFolders.hpp"

// Which folders inside a project are rebuildable build output, finding them, and clearing them
// once every proof holds: git ignores them, the evidence beside them is still there, nothing runs
// in the project and no editor has it open.
namespace tolvar::ProjectBuilds {

// ---- the rules ---------------------------------------------------------------------------------

// The evidence that a folder of a given name is build output. An entry name is a plain name or
// "*." and an extension (any entry with that extension, case-sensitive).
struct Next {  // one of the names beside the folder
    std::vector<std::string> names;
};
struct Inside {  // the name inside the folder
    std::string name;
};
struct Parent {  // the folder's parent is named one of these
    std::vector<std::string> names;
};
struct Nested {  // the parent is named `dir` and one of `files` lies beside the parent
    std::string dir;
    std::vector<std::string> files;
};
struct None {};
using Proof = std::variant<Next, Inside, Parent, Nested, None>;

struct Rule {
    std::string kind;
    Proof proof;
};

// Folder name (exact) -> its rules, in priority order. Built once.
const std::map<std::string, std::vector<Rule>, std::less<>>& rules();
// Folders every walker of a project passes without looking inside. Built once.
const std::set<std::string, std::less<>>& skipNames();
inline constexpr std::array<std::string_view, 3> releaseExtensions{"aab", "apk", "ipa"};
inline constexpr std::string_view clionPrefix = "cmake-build-";

// A name of the rule table, or one beginning with "cmake-build-"; reads nothing on disk.
bool isBuildName(std::string_view name);
// The kind of build output a folder `name` inside `parent` is, by the evidence on disk.
std::optional<std::string> kind(std::string_view name, const std::string& parent);
bool hasEntry(const std::string& folder, std::string_view entry);
// Whether the tree holds a release artefact, looking at no more than `limit` entries (a larger
// tree counts as holding one).
bool holdsRelease(const std::string& path, long limit);
// Whether the folder (not a link) holds something, and nothing but folders, ".DS_Store" files and
// the `allowed` relative paths; at most 200 entries.
bool holdsOnly(const std::string& path, const std::set<std::string>& allowed);

// A worktree's new untracked entries, sorted.
struct NewEntries {
    std::vector<std::string> work;
    std::vector<std::string> builds;
    std::vector<std::string> releases;
    std::vector<std::string> junk;
    bool operator==(const NewEntries&) const = default;
};

// ---- finding -----------------------------------------------------------------------------------

struct Found {
    std::string path;
    std::string kind;
    bool operator==(const Found&) const = default;
};

// The build folders in the tree down to `maxDepth` (callers pass 4) that no version-control
// system keeps, in walk order. Never enters build output, hidden folders or ".git"; passes links.
// With `answers`, git's ignore answers from earlier runs are reused while they hold.
std::vector<Found> find(const std::string& root, int maxDepth, GitAnswers* answers = nullptr);
// The same walk without the ignore check.
std::vector<Found> candidates(const std::string& root, int maxDepth);

// The given folders that no version-control system keeps: outside every repository, or ignored.
std::set<std::string> ignoredPaths(const std::vector<std::string>& folders, const std::string& root, bool useCache,
                                   GitAnswers* answers = nullptr);
// The seven modification times that change when what git (or hg, svn) ignores may have changed.
std::string ignoreStamp(const std::string& vcsRoot);

// Remembers the ignore check per (version-control root, search root) while nothing changed.
class UntrackedCache {
public:
    static UntrackedCache& shared();
    std::optional<std::set<std::string>> lookUp(const std::string& key, const std::string& stamp);
    void store(const std::string& key, const std::string& stamp, std::set<std::string> found);
    // How many questions went to a version-control system (for tests).
    long asked() const;
    void countAsk();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::pair<std::string, std::set<std::string>>> entries_;
    long asked_ = 0;
};

NewEntries classify(const std::vector<std::string>& entries, const std::string& worktree);

struct Finished {
    std::string path;
    double idleDays = 0;
    bool operator==(const Finished&) const = default;
};
std::vector<Finished> finishedProjects(const std::vector<AgentSession>& sessions, Date now);

// The working folders of all running processes, links resolved.
std::vector<std::string> runningFolders();
// A process works in the project, or an editor has it open (each looked up when not given).
bool inUse(const std::string& path, const std::optional<std::vector<std::string>>& running,
           const std::optional<std::vector<EditorFolders::Open>>& editors);

// What a folder takes on disk; the caller measures (the disk look's walk).
struct FolderBytes {
    std::int64_t allocated = 0;
    std::int64_t privateBytes = 0;
};
using MeasureFolder = std::function<FolderBytes(const std::string& path)>;
inline constexpr double bytesPerGB = 1073741824.0;
// The record of a measured folder (both sizes from `bytes`).
BuildFolder measured(const std::string& path, const std::string& project, const std::string& projectPath,
                     std::string_view kind, FolderBytes bytes, double idleDays, std::optional<bool> spare);

// The build output of finished projects that nothing uses, 0.05 GB and up, largest first.
std::vector<BuildFolder> measure(const std::vector<AgentSession>& sessions, Date now, const MeasureFolder& sizeOf);

// ---- clearing ----------------------------------------------------------------------------------

struct Cleared {
    // A folder, or a mount point inside one, that stayed, and why.
    struct Kept {
        std::string path;
        std::string why;
        bool operator==(const Kept&) const = default;
    };
    double freedGB = 0;
    std::vector<std::string> skipped;  // project names, one per folder left alone
    std::vector<std::string> cleared{};  // the folders that went (but for a mount point kept inside)
    std::vector<Kept> kept{};            // in the order met
    // The folders that held what went, as they stood before and after each delete: the change
    // of their modification time is Tolvar's own.
    std::vector<std::pair<FolderStamp, FolderStamp>> touched{};
    bool operator==(const Cleared&) const = default;
};
// Clears the folders marked spare; absent: they are left alone and named in `skipped`.
using SpareCleaner = std::function<Cleared(const std::vector<BuildFolder>& spare, Date now)>;

// Deletes each folder for good once every proof holds again; spare ones go to `spare`.
Cleared clear(const std::vector<BuildFolder>& folders, const SpareCleaner& spare);
// The same with the process and editor facts given (tests, callers that just read them).
Cleared clear(const std::vector<BuildFolder>& folders, const SpareCleaner& spare,
              const std::vector<std::string>& running, const std::vector<EditorFolders::Open>& editors);

}  // namespace tolvar::ProjectBuilds
