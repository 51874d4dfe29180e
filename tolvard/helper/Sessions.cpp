// Coding sessions: the archiving step with its day's notice, the requests to archive and restore,
// and the warning before Claude Code deletes conversations on its own.
#include <algorithm>
#include <cmath>

#include "foundation/Away.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "helper/StepKeys.hpp"
#include "helper/Steps.hpp"
#include "sessions/ClaudeCleanup.hpp"
#include "sessions/ClaudeConfig.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

namespace {

using Kind = TidySoon::Item::Kind;

// Sessions that fall due within these three days are listed as tidying soon, ahead of those
// already due.
constexpr double aheadHours = 72;
constexpr const char* claudeAlertKey = "claude-cleanup";
// One day in minutes, the spacing asked of gate_ between two alerts while the risk lasts.
constexpr double claudeAlertMinutes = 1440;
constexpr std::size_t atRiskShown = 20;
// The success event in onClaudeKeepLonger spells out "365 days" in its text, so both have to
// change together.
constexpr int keepLongerDays = 365;

// The prefix marks the id as a session's in the shared list of announcements. Rounds, forgetting
// and the listed items must all use this same form, or an item would not be found again.
std::string sessionKey(const AgentSession& s) { return "session:" + s.id; }

// The path with the user's home folder written as "~".
std::string tilde(const std::string& path) {
    std::string home = Paths::userHome();
    // The slash matters: with home "/home/me", "/home/me/.claude" becomes "~/.claude", but
    // "/home/me2/x" only shares the first letters and stays whole. An empty home or "/" shortens
    // nothing.
    if (home.empty() || home == "/" || !(path == home || path.starts_with(home + "/"))) return path;
    std::string out = "~";
    out.append(path, home.size(), std::string::npos);
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The archiving step

// The announcements must outlive a restart, or an item could be acted on without its day's notice;
// a failed write is said, and the next round writes again.
void Helper::saveTidySoon() {
    // While a SavesHeld is alive the write is only marked as due; its destructor then saves once
    // for the whole batch of requests.
    if (holdingSaves_) {
        tidySoonSaveDue_ = true;
        return;
    }
    if (Outcome saved = tidySoon_.save(Paths::tidySoon()); !saved)
        logEvent(Event::Level::warning, "Couldn't keep the list of announced tidy-ups: " + saved.why());
}

void Helper::archiveStep() { step<ArchiveStep>().run(*this); }

// Archives in two stages. Sessions that are due or nearly due first go through tidySoonRound,
// which announces them, and only the ids it returns as ready are archived, so a session seen as
// due for the first time waits for a later step.
void Helper::ArchiveStep::run(Helper& h) {
    Date t = h.now();
    SessionRoots roots = SessionRoots::standard();
    auto sessions = Sessions::scan(roots);
    // A fresh list: Claude's own clean-up is looked at with it too.
    h.checkClaudeCleanup(sessions);

    const auto& agents = h.config_.agents;
    // Off, paused, or away and the two days after: nothing is archived and nothing listed as
    // tidying soon; the announcements already made stay.
    if (!agents.archiveSessions || h.isPaused() || Away::active(agents.awayUntil, t)) {
        h.soonItems_.erase(Kind::session);
        h.status_.tidySoon = h.tidySoonList();
        return;
    }

    std::set<std::string> keep(agents.keep.begin(), agents.keep.end());
    // The same question is asked twice: with 0 hours ahead for what is due now, and with
    // aheadHours for what is only shown.
    auto due = Sessions::dueForArchive(sessions, agents.archiveAfterHours, keep, agents.keepUntil, h.activeDays_, 0, t);
    auto soon = Sessions::dueForArchive(sessions, agents.archiveAfterHours, keep, agents.keepUntil, h.activeDays_,
                                        aheadHours, t);
    // Joins both lists without repeats: the due sessions first, then those from the wider list
    // whose id isn't there yet.
    std::vector<AgentSession> all = due;
    std::set<std::string> dueIds;
    for (const auto& s : due) dueIds.insert(s.id);
    for (const auto& s : soon)
        if (!dueIds.count(s.id)) all.push_back(s);

    std::vector<TidySoon::Item> items, dueItems;
    for (const auto& s : all) {
        double age = h.activeDays_.elapsed(s.lastActive, t);
        // The age counts only time on days the computer was used, in seconds. With a limit of 336
        // hours (1,209,600 s) and an age of 1,123,200 s, 86,400 s remain and the date is a day
        // from now. An overdue session gives a negative rest, which is raised to 0 so the date is
        // never in the past.
        Date dueDate = t + std::max(0.0, agents.archiveAfterHours * 3600 - age);
        items.push_back(TidySoon::Item{sessionKey(s), Kind::session, s.title, s.folder, dueDate});
        if (dueIds.count(s.id)) dueItems.push_back(items.back());
    }
    auto ready = h.tidySoonRound(Kind::session, dueItems, items);

    int archived = 0;
    for (const auto& s : due) {
        if (!ready.count(sessionKey(s))) continue;
        // A failure is tried again at the next step; so is a session written to since the listing.
        if (!Sessions::archive(s.id, roots, s.lastActive).ok()) continue;
        ++archived;
        // Dropping the announcement means a session that is restored and falls due again doesn't
        // count as already announced.
        h.tidySoon_.forget(sessionKey(s));
    }
    // Set whenever the step gets this far, even if nothing was archived; the early return above
    // leaves it as it was.
    h.status_.lastArchive = t;

    if (archived >= 1) {
        h.logEvent(Event::Level::info,
                   "Archived " + std::to_string(archived) + " Claude Code session" + (archived == 1 ? "" : "s") +
                       " unused for " + std::to_string(static_cast<long long>(agents.archiveAfterHours / 24)) +
                       " days you used the computer (listed as tidying soon first); each can be restored");
        // sessions was read before the archiving, so one archived just now still counts as live
        // here and it is the ready test that takes it off the list. A ready session whose
        // archiving failed goes too, until the next step lists it again.
        std::set<std::string> live;
        for (const auto& s : sessions)
            if (!s.archived) live.insert(sessionKey(s));
        if (auto it = h.soonItems_.find(Kind::session); it != h.soonItems_.end())
            std::erase_if(it->second,
                          [&](const TidySoon::Item& item) { return !live.count(item.id) || ready.count(item.id); });
        h.saveTidySoon();
    }
    h.status_.tidySoon = h.tidySoonList();
}

// Archiving off: nothing is listed as tidying soon for it.
void Helper::ArchiveStep::off(Helper& h) {
    // erase returns how many entries went, so the status list is rebuilt only if sessions were
    // listed.
    if (h.soonItems_.erase(Kind::session)) h.status_.tidySoon = h.tidySoonList();
}

// Runs one round of notice for a kind of item and returns the due ids whose notice has passed;
// callers act on those alone. Without a separate soon list, the due items are also the ones shown.
std::set<std::string> Helper::tidySoonRound(Kind kind, const std::vector<TidySoon::Item>& due,
                                            const std::optional<std::vector<TidySoon::Item>>& soon) {
    Date t = now();
    const auto& shown = soon ? *soon : due;
    std::vector<std::string> dueIds, shownIds;
    for (const auto& item : due) dueIds.push_back(item.id);
    for (const auto& item : shown) shownIds.push_back(item.id);
    auto round = tidySoon_.round(kind, dueIds, shownIds, t);

    // Nothing is shown as due before a full day of notice has passed.
    std::vector<TidySoon::Item> items = shown;
    // An item already due but first announced six hours ago is shown as due in 18 hours; one due
    // in three days keeps its own date.
    for (auto& item : items) item.due = std::max(item.due, tidySoon_.earliest(item.id, t));
    // Replaces the list of this kind only; tidySoonList merges the kinds.
    soonItems_[kind] = items;

    if (!round.fresh.empty()) {
        saveTidySoon();
        // Only items new in this round are told, so one that stays listed over many rounds isn't
        // announced again each time.
        std::set<std::string> fresh(round.fresh.begin(), round.fresh.end());
        std::vector<TidySoon::Item> told;
        for (const auto& item : items)
            if (fresh.count(item.id)) told.push_back(item);
        sendAlert(TidySoon::text(told, t), false);
    }
    status_.tidySoon = tidySoonList();
    return round.ready;
}

std::optional<std::vector<TidySoon::Item>> Helper::tidySoonList() const {
    std::vector<TidySoon::Item> all;
    for (const auto& [kind, items] : soonItems_) all.insert(all.end(), items.begin(), items.end());
    if (all.empty()) return std::nullopt;
    // A stable sort, so items with the same date keep their order and don't swap places between
    // refreshes. An empty list has already been returned as no list at all.
    std::stable_sort(all.begin(), all.end(),
                     [](const TidySoon::Item& a, const TidySoon::Item& b) { return a.due < b.due; });
    return all;
}

// ---------------------------------------------------------------------------------------------
// Claude's own clean-up

void Helper::checkClaudeCleanup(const std::vector<AgentSession>& sessions) {
    Date t = now();
    auto period = ClaudeCleanup::periodDays(ClaudeCleanup::settingsURL());
    auto others = ClaudeCleanup::otherPeriods(sessions);
    auto risk = ClaudeCleanup::atRisk(sessions, period, others, t);
    // Folders can have periods of their own, and the strictest one counts: a general 30 days with
    // folders at 30 and 7 gives 7.
    double shortest = period.code;
    for (const auto& [folder, p] : others) shortest = std::min(shortest, p.code);

    if (risk.empty()) {
        status_.claudeAtRisk.reset();
    } else {
        // The status holds at most the first 20, while the alert below gives the full count. The
        // alert also calls risk.front() the oldest, so it depends on the order atRisk returns.
        status_.claudeAtRisk =
            std::vector<AgentSession>(risk.begin(), risk.begin() + std::min(risk.size(), atRiskShown));
    }
    status_.claudePeriodDays = shortest;

    if (risk.empty()) {
        // Forgets the key, so the next risk is told at once.
        (void)gate_.shouldSend(claudeAlertKey, false, 0, t);
        return;
    }
    if (!gate_.shouldSend(claudeAlertKey, true, claudeAlertMinutes, t)) return;
    // The alert also takes the app's period into account, which the status figure does not.
    // Fractions are cut: with 30 for the app and 7.5 as the shortest, it says 7 days.
    double days = std::trunc(std::min(period.app, shortest));
    sendAlert("Claude Code deletes conversations older than " + std::to_string(static_cast<long long>(days)) +
                  " days, for good, the next time it starts: " + std::to_string(risk.size()) +
                  " of yours will go within " + std::to_string(static_cast<int>(ClaudeCleanup::warnDays)) +
                  " days (oldest: \u201C" + risk.front().title +
                  "\u201D). To keep them: a larger cleanupPeriodDays in ~/.claude/settings.json keeps conversations "
                  "longer, and config.json: agents.archiveSessions set to true has Tolvar archive them (restorable).",
              false);
}

// An archive or a restore cut short (the helper was killed or the machine went down) is put
// back together before anything else touches the archive.
void Helper::finishInterruptedArchives() {
    for (const auto& [id, result] : Sessions::finishInterrupted(SessionRoots::standard())) {
        if (result.ok())
            logEvent(Event::Level::info,
                     "Put session " + id + " back in its folder after an interrupted archive or restore");
        else
            logEvent(Event::Level::warning, "Couldn't put session " + id +
                                                " back together after an interrupted archive or "
                                                "restore: " +
                                                result.failure->description());
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

void Helper::onArchive(const Command& c) {
    // No last-active time is passed and no notice is awaited, unlike in the archiving step: the
    // request itself is the go-ahead.
    auto result = Sessions::archive(c.text, SessionRoots::standard());
    if (result.ok())
        logEvent(Event::Level::info, "Archived session \"" + result.session->title + "\"");
    else
        logEvent(Event::Level::warning, "Couldn't archive " + c.text + ": " + result.failure->description());
}

void Helper::onRestore(const Command& c) {
    auto result = Sessions::restore(c.text, SessionRoots::standard());
    // A failed restore leaves the keep list and the settings untouched.
    if (!result.ok()) {
        logEvent(Event::Level::warning, "Couldn't restore " + c.text + ": " + result.failure->description());
        return;
    }
    // Kept, so the next archiving step leaves it alone.
    auto& keep = config_.agents.keep;
    // Restoring the same session twice doesn't add a second entry.
    if (std::find(keep.begin(), keep.end(), c.text) == keep.end()) keep.push_back(c.text);
    saveConfig();
    logEvent(Event::Level::info, "Restored session " + c.text + "; it's marked keep");
}

void Helper::onClaudeKeepLonger(const Command&) {
    auto folders = ClaudeConfig::folders(Paths::userHome(), ClaudeConfig::processEnvironment());
    auto failed = ClaudeCleanup::setPeriodEverywhere(keepLongerDays, folders);
    // Success is claimed only if no settings file failed. Otherwise the event names just the files
    // that did, and the status keeps its earlier warning and period.
    if (failed.empty()) {
        std::vector<std::string> shown;
        for (const auto& folder : folders) shown.push_back(tilde(folder));
        logEvent(Event::Level::info,
                 "Claude Code now keeps conversations for 365 days (cleanupPeriodDays in "
                 "settings.json of " +
                     joined(shown) + ", set when asked from " + asker_ + ")");
        // Updated here so the warning goes away at once, without waiting for the next
        // checkClaudeCleanup.
        status_.claudeAtRisk.reset();
        status_.claudePeriodDays = keepLongerDays;
        return;
    }
    std::vector<std::string> shown;
    for (const auto& file : failed) shown.push_back(tilde(file));
    logEvent(Event::Level::warning,
             "Couldn't set Claude Code's cleanupPeriodDays in " + joined(shown) + ": not plain JSON");
}

}  // namespace tolvar
