#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "foundation/KeepRules.hpp"
#include "worktrees/Worktree.hpp"

namespace tolvar {

// The lasting record of one coding worktree whose work was merged: where it was, what it built,
// the pull request, and the conversations that did the work. It outlives the worktree and carries
// the command that brings it back. Its identity is `path`. Durations are seconds.
struct WorkCard {
    struct PR {
        std::int64_t number = 0;
        std::optional<std::string> title;
        std::optional<std::string> url;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("number", s.number);
            f("title", s.title);
            f("url", s.url);
        }
        bool operator==(const PR&) const = default;
    };

    // One coding conversation on a memory card or a folder card; its identity is `id`.
    struct Conversation {
        enum class Kind { claudeCode, claudeApp, agent };

        std::string id;
        Kind kind = Kind::claudeCode;
        std::string title;
        Date lastActive;
        bool archived = false;
        std::optional<std::string> summary;    // the Claude app session's last report
        bool ownedByApp = false;               // a Claude Code conversation a Claude app session runs on
        double stamp = 0;                      // Claude Code: the transcript's modification time
        std::optional<std::string> tool;       // another tool: its name
        std::optional<std::string> resume;     // another tool: the shell line that resumes it
        std::optional<std::string> app;        // another tool: the app that opens it
        std::optional<bool> starred;           // Claude app: true when starred
        std::optional<bool> gone;              // Claude app: true when the session no longer exists
        std::optional<Date> lastUsed;          // Claude app: when last used
        std::optional<std::string> configDir;  // Claude Code: a configuration folder other than the default

        // "Claude Code", "Claude app", or the other tool's name ("AI agent" without one).
        std::string label() const;
        // "cd <folder> && " and the command that resumes it; none for an app session and for
        // another tool's conversation without a resume command.
        std::optional<std::string> resumeIn(const std::string& folder) const;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("id", s.id);
            f("kind", s.kind);
            f("title", s.title);
            f("lastActive", s.lastActive);
            f("archived", s.archived);
            f("summary", s.summary);
            f("ownedByApp", s.ownedByApp);
            f("stamp", s.stamp);
            f("tool", s.tool);
            f("resume", s.resume);
            f("app", s.app);
            f("starred", s.starred);
            f("gone", s.gone);
            f("lastUsed", s.lastUsed);
            f("configDir", s.configDir);
        }
        bool operator==(const Conversation&) const = default;
    };

    // Why automatic tidying last left the worktree alone.
    struct Skipped {
        std::string what;
        std::string why;
        Date at;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("what", s.what);
            f("why", s.why);
            f("at", s.at);
        }
        bool operator==(const Skipped&) const = default;
    };

    std::string repo;  // the main checkout's folder, where git runs for it
    std::string project;
    std::string path;
    std::string branch;  // "(detached)" when it had none
    std::string head;    // the full hash of the commit the worktree was at
    std::optional<std::string> mergeCommit;
    std::optional<Date> mergedAt;
    std::optional<PR> pr;
    std::vector<std::string> commits;  // subjects of the branch's own commits
    std::vector<std::string> files;    // changed files, the most changed first
    std::int64_t fileCount = 0;
    std::int64_t added = 0;
    std::int64_t deleted = 0;
    std::vector<Conversation> conversations;  // newest first
    Date created;
    Date saved;
    Date seen;
    std::optional<Date> removed;
    std::optional<std::string> removedHow;
    std::optional<Skipped> skipped;

    const std::string& id() const { return path; }
    // The folder's last path component.
    std::string name() const;
    // The PR's title, else the first shown conversation's, else the branch, else the folder's name.
    std::string title() const;
    // The conversations not owned by a Claude app session, in order.
    std::vector<Conversation> shown() const { return shownOf(conversations); }
    static std::vector<Conversation> shownOf(const std::vector<Conversation>& conversations);
    bool folderExists() const;
    // At least one Claude app conversation, and every one of them archived.
    bool allAppSessionsArchived() const;
    // How long files must have been left alone before the worktree counts as quiet.
    double quietWindow() const;
    // The command (between backquotes) that recreates the worktree, with the way back when the
    // branch is gone.
    std::string recreateText() const;

    // An empty query matches; otherwise any of the searched texts contains it, ignoring case.
    bool matches(const std::string& query) const;
    // Why the worktree still counts as live (a session in use lately, starred, ...); none when
    // nothing keeps it.
    std::optional<std::string> liveReason(Date now, double appHours, const KeepRules& rules) const;
    // The live reason, else a file changed inside the quiet window.
    std::optional<std::string> keepReason(Date now, double appHours, const KeepRules& rules) const;
    // Kept by the user, else live, else the worktree's own hold reason.
    std::optional<std::string> keepReason(const Worktree& tree, Date now, double appHours,
                                          const KeepRules& rules) const;
    // "cd <folder> && " and the command that resumes the conversation; none for an app session
    // and for another tool's conversation without a resume command.
    std::optional<std::string> resumeCommand(const Conversation& conversation) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("repo", s.repo);
        f("project", s.project);
        f("path", s.path);
        f("branch", s.branch);
        f("head", s.head);
        f("mergeCommit", s.mergeCommit);
        f("mergedAt", s.mergedAt);
        f("pr", s.pr);
        f("commits", s.commits);
        f("files", s.files);
        f("fileCount", s.fileCount);
        f("added", s.added);
        f("deleted", s.deleted);
        f("conversations", s.conversations);
        f("created", s.created);
        f("saved", s.saved);
        f("seen", s.seen);
        f("removed", s.removed);
        f("removedHow", s.removedHow);
        f("skipped", s.skipped);
    }
    bool operator==(const WorkCard&) const = default;
};

TOLVAR_ENUM_DECL(WorkCard::Conversation::Kind);

// Strict: every key of a field that may not be absent must be present, defaults or not.
void to_json(nlohmann::json& j, const WorkCard::PR& pr);
void from_json(const nlohmann::json& j, WorkCard::PR& pr);
void to_json(nlohmann::json& j, const WorkCard::Conversation& c);
void from_json(const nlohmann::json& j, WorkCard::Conversation& c);
void to_json(nlohmann::json& j, const WorkCard::Skipped& s);
void from_json(const nlohmann::json& j, WorkCard::Skipped& s);
void to_json(nlohmann::json& j, const WorkCard& card);
void from_json(const nlohmann::json& j, WorkCard& card);

// The short age of a point before now: "N min ago" (at least 1), "N h ago" from an hour, "N days
// ago" from two days; a point in the future reads as 1 min ago.
std::string timeAgo(Date date, Date now);

}  // namespace tolvar
