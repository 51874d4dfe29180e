#pragma once
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/GitAnswers.hpp"
#include "foundation/KeepRules.hpp"
#include "platform/Outcome.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/AgentTrace.hpp"
#include "sessions/AppSessionIndex.hpp"
#include "worktrees/FolderCard.hpp"
#include "worktrees/WorkCard.hpp"
#include "worktrees/Worktree.hpp"

namespace tolvar {

class ConnectionLog;

// The store of memory cards of merged worktrees and of folder cards of other project folders,
// kept in "work-cards.json" and written out as "WORK-LOG.md" on every save. A plain value: the
// caller loads it, changes it and saves it; it holds no lock and starts no thread.
struct WorkCards {
    std::vector<WorkCard> cards;      // newest first
    std::vector<FolderCard> folders;  // newest first

    static constexpr std::size_t cap = 500;
    static constexpr double liveSeconds = 86'400;
    static constexpr double archivedQuietSeconds = 3'600;
    // The earliest time the stored form holds (0001-01-01): "long ago" for unknown times.
    static constexpr Date distantPast{-62'135'596'800.0};

    // "work-cards.json" and "WORK-LOG.md" in the home folder.
    static std::string file();
    static std::string log();

    // ---- the store ------------------------------------------------------------------------------

    // Never fails: a missing, unreadable or damaged file reads as an empty store (a damaged one is
    // moved aside when the store is next saved, never written over).
    static WorkCards load(const std::string& from);
    // The store's bytes; none when they do not decode (any card that does not read spoils them).
    static std::optional<WorkCards> decode(std::string_view bytes);
    // Writes the JSON file (0600, atomically, a damaged earlier file moved aside first), then the
    // work log (beside the JSON file unless `log` names it). Each step is tried whatever the
    // earlier gave; the answer says what failed.
    Outcome save(const std::string& to, const std::optional<std::string>& log = std::nullopt) const;
    // The work log's text.
    std::string workLog() const;
    // The "Other work" section; empty without folder cards.
    static std::string otherWork(const std::vector<FolderCard>& folders);

    // A copy of the first card whose path equals `path` character for character.
    std::optional<WorkCard> card(const std::string& path) const;

    // One worktree tidying left alone, and why.
    struct Left {
        std::string path;
        std::string why;
    };
    // Records on the cards of `trees` why tidying kept packages and build output (`held`) or left
    // the worktree (`kept`); true when a card changed.
    bool noteSkipped(const std::vector<Left>& held, const std::vector<Left>& kept, const std::vector<Worktree>& trees,
                     Date now);
    void markRemoved(const std::vector<std::string>& paths, const std::string& how, Date at);
    struct AutoRemoval {
        Worktree tree;
        std::optional<std::string> blocked;
    };
    // The merged, clean, quiet worktrees, each with what keeps it (none: it may go).
    std::vector<AutoRemoval> autoRemoval(const std::vector<Worktree>& trees, Date now, double appHours,
                                         const KeepRules& rules) const;

    // When a file under the folder changed less than `within` seconds before `now`: the first
    // such file found, skipping build output, dependencies and ".git"; at most 200,000 entries.
    static std::optional<Date> recentFileChange(const std::string& folder, double within, Date now);

    // ---- conversations ----------------------------------------------------------------------------

    // Where the conversations of a folder come from.
    struct Sources {
        std::vector<AppSessionIndex::Entry> apps;
        std::optional<std::set<std::string>> present;  // app session ids found on disk; none: unknown
        std::vector<AgentTrace> traces;
        std::vector<std::string> projects;  // Claude Code's project folders, the default one first
    };
    // Claude Code's per-project folder name for a path: ASCII letters and digits stay, every other
    // code point becomes "-".
    static std::string encode(std::string_view path);
    // The folder's conversations, newest first, starting from what the card holds.
    static std::vector<WorkCard::Conversation> conversations(const std::string& path,
                                                             const std::vector<WorkCard::Conversation>& previous,
                                                             const Sources& sources);

    // ---- from git history ---------------------------------------------------------------------------

    struct RepoInfo {
        struct Commit {
            std::vector<std::string> parents;
            std::optional<Date> date;
            std::string subject;
            std::string body;
        };
        std::optional<std::string> tip;
        std::vector<std::string> tips;
        std::map<std::string, Commit> main;
        std::map<std::string, std::string> mergeOf;  // second parent -> merge commit
        std::optional<std::string> remote;
    };
    // Makes or keeps a card for every merged worktree; true when the cards changed in anything
    // but their `seen` times. GitHub is asked only when `askGitHub`, noting each use in `log`
    // (the process's own connection log when none is given). With `answers`, git's answers from
    // earlier runs are reused while the references and history they rest on stand still.
    bool update(const std::vector<Worktree>& trees, const Sources& sources, bool askGitHub, Date now,
                ConnectionLog* log = nullptr, GitAnswers* answers = nullptr);
    // The conversations of one card brought up to date; nothing else changes.
    void refresh(const std::string& path, const Sources& sources);
    static RepoInfo repoInfo(const std::string& repo, GitAnswers* answers = nullptr);
    static WorkCard makeCard(const Worktree& tree, const std::string& head, const RepoInfo& info, bool askGitHub,
                             Date now, ConnectionLog* log = nullptr, GitAnswers* answers = nullptr);
    // git's numstat rows into the card's files and counts (binary rows count with 0 lines).
    static void takeNumstat(std::string_view numstat, WorkCard& card);
    // The main log's records into `info` (the first reading of a commit wins).
    static void takeMainLog(std::string_view log, RepoInfo& info);
    // git's strict ISO 8601 form with an offset ("2026-12-17T01:02:03+01:00" or "...Z").
    static std::optional<Date> parseGitDate(std::string_view text);

    // ---- pull requests ------------------------------------------------------------------------------

    static constexpr const char* webHost = "github.com";
    static constexpr const char* apiHost = "api.github.com";
    static constexpr double ghSeconds = 5;
    // The PR a merge subject or a squash subject names, with its link when the remote is GitHub's.
    static std::optional<WorkCard::PR> prFromSubject(const std::string& subject, const std::string& body,
                                                     const std::optional<std::string>& remote);
    // "owner/repo" of a GitHub remote address; none for any other.
    static std::optional<std::string> gitHubRepo(const std::string& remote);
    // Asks the user's own gh about the card's PR (never when TOLVAR_NO_GH is set at all); each use
    // noted in the connection log first.
    static std::optional<WorkCard::PR> prFromGitHub(const WorkCard& card, ConnectionLog& log, Date now);
    // gh's JSON answer: an object, or the first object of a list, with a whole "number".
    static std::optional<WorkCard::PR> prFromAnswer(std::string_view answer);

    // ---- reopening ----------------------------------------------------------------------------------

    struct Reopened {
        enum class Case { failed, fromBranch, fromCommit, folderExists, repoGone };
        Case what = Case::failed;
        std::string text;  // git's error output, for `failed`
        bool operator==(const Reopened&) const = default;
    };
    // Recreates the card's worktree in its old folder, never into a folder that exists.
    static Reopened reopen(const WorkCard& card);

    // ---- folder cards -------------------------------------------------------------------------------

    // Rebuilds the folder cards from the sessions of the last 30 days; true when they changed in
    // anything but `seen`.
    bool updateFolders(const std::vector<AgentSession>& sessions, const std::vector<std::string>& worktrees,
                       const std::vector<AppSessionIndex::Entry>& apps, const std::vector<AgentTrace>& traces,
                       const std::vector<std::string>& projects, const std::string& home, Date now);

    bool operator==(const WorkCards&) const = default;
};

// "cards" and "folders"; a missing list reads as empty, a card that does not read spoils the whole.
void to_json(nlohmann::json& j, const WorkCards& store);
void from_json(const nlohmann::json& j, WorkCards& store);

}  // namespace tolvar
