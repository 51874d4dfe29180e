#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/TidyPlan.hpp"
#include "foundation/Date.hpp"
#include "platform/Folders.hpp"
#include "worktrees/WorkCards.hpp"
#include "worktrees/Worktree.hpp"

// What the disk watcher's tidy jobs share: the bookkeeping the watcher keeps for them on the
// brain queue, what a job says (in the order it says it), and what the work on the disk queue
// acts through. Each job is a starter that decides, work that deletes, and a completion that
// words what happened; the watcher's members only carry their results between the queues.
namespace tolvar::DiskJobs {

// One thing a job tells: an alert, an info event, or a notice for people and coding agents.
struct Message {
    enum class Kind { alert, event, notice };
    Kind kind = Kind::event;
    std::string text;  // the alert, the event, or the notice's "what"
    std::string why;   // the notice's "why"

    static Message alert(std::string text) { return {Kind::alert, std::move(text), {}}; }
    static Message event(std::string text) { return {Kind::event, std::move(text), {}}; }
    static Message notice(std::string what, std::string why) { return {Kind::notice, std::move(what), std::move(why)}; }
    // What the user asked for is told as an event; what the helper did on its own as an alert.
    static Message told(bool byUser, std::string text) {
        return byUser ? event(std::move(text)) : alert(std::move(text));
    }
    bool operator==(const Message&) const = default;
};
using Messages = std::vector<Message>;

// The watcher's bookkeeping of advice and tidy jobs; read and changed only on the brain queue.
struct State {
    std::set<std::string> told;           // keys of advice already given this run
    std::optional<Date> lastForecast;     // when the disk-full forecast last went out
    std::vector<Worktree> pendingRemove;  // automatic removals that found a job under way
    bool working = false;                 // a tidy job is under way on the disk queue
};

// A worktree a job left alone, and why.
struct Left {
    std::string name;  // the worktree's folder name
    std::string why;
    bool operator==(const Left&) const = default;
};
// Each as name + " (" + why + ")", joined by "; ".
std::string leftWords(const std::vector<Left>& left);

// What the tidy plan and the rechecks read of the memory cards.
TidyPlan::Cards planCards(const WorkCards& cards);

// What a completion hands back to the watcher besides its messages.
struct Filed {
    Messages said;
    bool reportChanged = false;        // the stored report changed: publish its slim copy
    std::vector<Worktree> removeNext;  // start an automatic removal of these (none: nothing waits)
};

// "" for one, "s" otherwise.
std::string plural(std::size_t n);
// The first four names joined by ", ", then " and N more" when there are more.
std::string shortList(const std::vector<std::string>& names);

using Say = std::function<void(const std::string& text)>;
// Tells each message in order: alerts and events through the callbacks (events at level info),
// notices into the notice file at `now`.
void tell(const Messages& messages, const Say& alert, const Say& event, const std::string& noticeFile, Date now);

// What the work on the disk queue acts through. Tests give recording forms.
struct Tools {
    std::function<Date()> now;
    // Real free GB of "/" before the first deletion.
    std::function<std::optional<double>()> freeBefore;
    // How far real free space rose since that figure, read after the settle time.
    std::function<std::optional<double>(std::optional<double> before)> rise;
    // The one safe remover, with the home folder it guards, given what the caller's look judged
    // the item to be and when that look began.
    std::function<folders::Removal(const std::string& path, std::optional<folders::Identity> judged,
                                   std::optional<FileTime> checkedAt)>
        remove;

    // The clock, statvfs of "/", a 2 s settle, and folders::removeItem under the user's home.
    static Tools live();
};

}  // namespace tolvar::DiskJobs
