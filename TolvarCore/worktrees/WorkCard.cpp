/*
 * Works out what a card for one worktree shows and decides: its title, whether a search finds it,
 * why its folder should stay, and the commands that bring the folder or a conversation back. The
 * list of conversations drives most of this, with Claude app sessions judged by other rules than
 * Claude Code and agent ones. Both forms of keepReason ask liveReason before they look at file
 * changes, and the window for those changes depends on whether the app sessions are all archived.
 */
#include "worktrees/WorkCard.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "services/RunningServers.hpp"
#include "sessions/ClaudeConfig.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

using Kind = WorkCard::Conversation::Kind;

TOLVAR_ENUM_TEXTS(WorkCard::Conversation::Kind, {Kind::claudeCode, "claudeCode"}, {Kind::claudeApp, "claudeApp"},
                  {Kind::agent, "agent"});

void to_json(json& j, const WorkCard::PR& pr) { writeFields(j, pr); }
void from_json(const json& j, WorkCard::PR& pr) { readFields(j, pr); }
void to_json(json& j, const WorkCard::Conversation& c) { writeFields(j, c); }
void from_json(const json& j, WorkCard::Conversation& c) { readFields(j, c); }
void to_json(json& j, const WorkCard::Skipped& s) { writeFields(j, s); }
void from_json(const json& j, WorkCard::Skipped& s) { readFields(j, s); }
void to_json(json& j, const WorkCard& card) { writeFields(j, card); }
void from_json(const json& j, WorkCard& card) { readFields(j, card); }

namespace {

constexpr const char* leftQuote = "\u201C";
constexpr const char* rightQuote = "\u201D";

std::string lastComponent(const std::string& path) {
    auto parts = piecesOf(path, '/');
    return parts.empty() ? path : parts.back();
}

// "(detached)" stands in the branch field when there is no branch, so it must not be used as a
// title or in a git command.
bool named(const std::string& branch) { return !branch.empty() && branch != "(detached)"; }

// Quotes one word as a shell line of its own, so a path with spaces stays a single argument.
std::string quoted(const std::string& word) { return RunningServers::shellLine({word}); }

}  // namespace

std::string timeAgo(Date date, Date now) {
    double s = now - date;
    // Written as a negation so that a NaN becomes 0 as well as a date in the future.
    if (!(s >= 0)) s = 0;
    // Days start at two full days, so "1 days ago" cannot appear: 90,000 s gives "25 h ago" and
    // 172,800 s gives "2 days ago". Below an hour the least is "1 min ago", even for 5 s.
    if (s >= 172'800) return std::to_string(static_cast<long long>(s / 86'400)) + " days ago";
    if (s >= 3'600) return std::to_string(static_cast<long long>(s / 3'600)) + " h ago";
    return std::to_string(std::max(1LL, static_cast<long long>(s / 60))) + " min ago";
}

std::string WorkCard::Conversation::label() const {
    switch (kind) {
        case Kind::claudeCode: return "Claude Code";
        case Kind::claudeApp: return "Claude app";
        case Kind::agent: return tool.value_or("AI agent");
    }
    return "AI agent";
}

std::string WorkCard::name() const { return lastComponent(path); }

// Takes the first that applies: a PR title that is not empty, a conversation the app does not own,
// a real branch name, the folder's name.
std::string WorkCard::title() const {
    if (pr && pr->title && !pr->title->empty()) return *pr->title;
    for (const Conversation& c : conversations)
        if (!c.ownedByApp) return c.title;
    if (named(branch)) return branch;
    return name();
}

std::vector<WorkCard::Conversation> WorkCard::shownOf(const std::vector<Conversation>& conversations) {
    std::vector<Conversation> out;
    for (const Conversation& c : conversations)
        if (!c.ownedByApp) out.push_back(c);
    return out;
}

bool WorkCard::folderExists() const { return fileExists(path); }

// False when there is no Claude app session at all, so such a card gets the ordinary quiet window;
// other kinds of conversation don't count.
bool WorkCard::allAppSessionsArchived() const {
    bool any = false;
    for (const Conversation& c : conversations) {
        if (c.kind != Kind::claudeApp) continue;
        if (!c.archived) return false;
        any = true;
    }
    return any;
}

double WorkCard::quietWindow() const {
    return allAppSessionsArchived() ? WorkCards::archivedQuietSeconds : WorkCards::liveSeconds;
}

// Gives the git command in backquotes for display, or a plain sentence when neither a branch nor a
// usable commit is known.
std::string WorkCard::recreateText() const {
    const std::string base = "git -C " + quoted(repo) + " worktree add";
    // Only these first 12 characters are checked and used; an empty head counts as not known.
    const std::string h = head.substr(0, 12);
    // A head that is not a hash (a hand-edited card) never reaches a command line.
    const bool hashed = !h.empty() && std::all_of(h.begin(), h.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (named(branch) && !hashed) return "`" + base + " " + quoted(path) + " " + quoted(branch) + "`";
    if (!hashed) return "(no command: its last commit is not known)";
    // The first command needs the branch to exist; the second makes it again at the recorded
    // commit.
    if (named(branch))
        return "`" + base + " " + quoted(path) + " " + quoted(branch) + "` (or `" + base + " -b " + quoted(branch) +
               " " + quoted(path) + " " + h + "` if the branch is gone)";
    return "`" + base + " --detach " + quoted(path) + " " + h + "`";
}

bool WorkCard::matches(const std::string& query) const {
    if (query.empty()) return true;
    auto has = [&](const std::string& text) { return containsIgnoringCase(text, query); };
    if (has(title()) || has(branch) || has(project) || has(path)) return true;
    // The "#" is part of the searched text, so both "#12" and "12" find PR 12, and also PR 123.
    if (has(pr ? "#" + std::to_string(pr->number) : std::string())) return true;
    if (has(head)) return true;
    if (std::any_of(files.begin(), files.end(), has)) return true;
    if (std::any_of(commits.begin(), commits.end(), has)) return true;
    return std::any_of(conversations.begin(), conversations.end(), [&](const Conversation& c) { return has(c.title); });
}

// Returns the first reason found, or none when no conversation holds the folder. Open app sessions
// come first, in three passes over all of them: starred, then recently used, then with busy side
// sessions. A star on the last session therefore outranks recent use of the first. `appHours`
// applies to app sessions only; the other kinds have a fixed 24 hours.
std::optional<std::string> WorkCard::liveReason(Date now, double appHours, const KeepRules& rules) const {
    std::vector<const Conversation*> open;
    for (const Conversation& c : conversations)
        if (c.kind == Kind::claudeApp && !c.archived && !c.gone.value_or(false)) open.push_back(&c);
    for (const Conversation* c : open)
        if (c->starred.value_or(false))
            return std::string("its Claude app session ") + leftQuote + c->title + rightQuote + " is starred";
    const double window = appHours * 3'600;
    for (const Conversation* c : open) {
        // The last use counts when it is known, else the last activity. The comparison is strict:
        // with `appHours` at 48, a session whose elapsed time is exactly 172,800 s no longer holds
        // the folder.
        const Date t = c->lastUsed.value_or(c->lastActive);
        if (rules.clock.elapsed(t, now) < window)
            return std::string("its Claude app session ") + leftQuote + c->title + rightQuote + " was used " +
                   timeAgo(t, now);
    }
    for (const Conversation* c : open) {
        // `children` is looked up by the session's id and gives a time, so a session left alone
        // for long still holds the folder while that time is within the window.
        auto it = rules.children.find(c->id);
        if (it != rules.children.end() && rules.clock.elapsed(it->second, now) < window)
            return std::string("its Claude app session ") + leftQuote + c->title + rightQuote +
                   " has side sessions still in use";
    }
    for (const Conversation& c : conversations) {
        if (c.kind == Kind::claudeApp || c.archived) continue;
        const double s = now - c.lastActive;
        // Skips a NaN too. A time in the future passes and is told as 1 h, as is anything under
        // two hours; 86,399 s gives 23 h.
        if (!(s < 86'400)) continue;
        const std::string h = std::to_string(std::max(1LL, static_cast<long long>(s / 3'600)));
        if (c.kind == Kind::claudeCode) return "a Claude Code conversation in it was active " + h + " h ago";
        // Such a title is told as the folder having been open in the tool, not as a session.
        if (startsWith(c.title, "Opened in ")) return "it was open in " + c.label() + " " + h + " h ago";
        return "a " + c.label() + " session in it was active " + h + " h ago";
    }
    return std::nullopt;
}

std::optional<std::string> WorkCard::keepReason(Date now, double appHours, const KeepRules& rules) const {
    if (auto live = liveReason(now, appHours, rules)) return live;
    // Files are looked at only when no conversation gave a reason.
    auto t = WorkCards::recentFileChange(path, quietWindow(), now);
    if (!t) return std::nullopt;
    const double s = now - *t;
    // The unit follows the window that quietWindow() chose: minutes when the app sessions are all
    // archived, hours otherwise. Both round down but never below 1.
    if (allAppSessionsArchived())
        return "files in it changed " + std::to_string(std::max(1LL, static_cast<long long>(s / 60))) + " min ago";
    return "files in it changed " + std::to_string(std::max(1LL, static_cast<long long>(s / 3'600))) + " h ago";
}

std::optional<std::string> WorkCard::keepReason(const Worktree& tree, Date now, double appHours,
                                                const KeepRules& rules) const {
    // The person's own choice comes before every other reason, and is looked up by the folder's
    // name, not its whole path.
    if (auto mine = rules.keptByYou(lastComponent(tree.path), now)) return mine;
    if (auto live = liveReason(now, appHours, rules)) return live;
    // Hands over the file check as a function, together with this card's window, so the worktree's
    // own rules can use it.
    return tree.holdReason(now, quietWindow(), WorkCards::recentFileChange);
}

std::optional<std::string> WorkCard::Conversation::resumeIn(const std::string& folder) const {
    // With "&&" the command runs only if the folder could be entered.
    const std::string prefix = "cd " + quoted(folder) + " && ";
    switch (kind) {
        case Kind::claudeCode: return prefix + ClaudeConfig::resume(id, configDir);
        case Kind::agent:
            // An agent without a recorded command gives none, and a Claude app session never gives
            // one, so callers must handle an empty result.
            if (resume) return prefix + *resume;
            return std::nullopt;
        case Kind::claudeApp: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> WorkCard::resumeCommand(const Conversation& conversation) const {
    return conversation.resumeIn(path);
}

}  // namespace tolvar
