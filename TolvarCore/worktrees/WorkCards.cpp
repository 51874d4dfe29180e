/*
 * Keeps the store of memory cards on disk and works out which merged worktrees may go. Loading and
 * saving pass through one decoder, while noteSkipped and markRemoved change only the cards in
 * memory, so their effect lasts only once the caller saves. autoRemoval changes nothing: it pairs
 * each worktree with its card by path, then asks the keep rules, the card and the worktree in turn
 * for a reason to stay. The worktree is handed recentFileChange, which walks the folder on disk,
 * as the way to look for fresh edits.
 */
#include "worktrees/WorkCards.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"

// The store itself: its file, loading and saving, and the small operations the tidying rounds
// run on it. The work log's text, git history, pull requests, conversations, reopening and the
// folder cards each have their own source.
namespace tolvar {

void to_json(json& j, const WorkCards& store) { j = json{{"cards", store.cards}, {"folders", store.folders}}; }

// Reads into a local store and moves it over at the end, so an exception from a bad card leaves
// the caller's store as it was.
void from_json(const json& j, WorkCards& store) {
    ObjectReader reader(j);
    WorkCards read;
    reader.orKeep("cards", read.cards);
    reader.orKeep("folders", read.folders);
    store = std::move(read);
}

std::string WorkCards::file() { return joinPath(Paths::home(), "work-cards.json"); }
std::string WorkCards::log() { return joinPath(Paths::home(), "WORK-LOG.md"); }

std::optional<WorkCards> WorkCards::decode(std::string_view bytes) { return tolvar::decode<WorkCards>(bytes); }

WorkCards WorkCards::load(const std::string& from) {
    auto text = readFile(from);
    if (!text) return {};
    return decode(*text).value_or(WorkCards{});
}

Outcome WorkCards::save(const std::string& to, const std::optional<std::string>& log) const {
    std::string failed;
    const std::string folder = parentFolder(to);
    if (Outcome made = makeFolders(folder); !made) failed = made.why();
    if (auto text = tolvar::encode(*this, true)) {
        // The check is the same decode that load uses, so a file counts as readable here exactly
        // when load would get its cards from it.
        Outcome written =
            writeStore(to, *text, [](std::string_view bytes) { return WorkCards::decode(bytes).has_value(); });
        if (!written) failed += (failed.empty() ? "" : "; ") + written.why();
    } else {
        failed += (failed.empty() ? "" : "; ") + std::string("couldn't encode the memory cards");
    }
    const std::string logPath = log.value_or(joinPath(folder, "WORK-LOG.md"));
    if (Outcome written = writeFileAtomically(logPath, workLog(), 0600); !written)
        failed += (failed.empty() ? "" : "; ") + written.why();
    return failed.empty() ? Outcome::success() : Outcome::failure(failed);
}

std::optional<WorkCard> WorkCards::card(const std::string& path) const {
    for (const WorkCard& c : cards)
        if (c.path == path) return c;
    return std::nullopt;
}

bool WorkCards::noteSkipped(const std::vector<Left>& held, const std::vector<Left>& kept,
                            const std::vector<Worktree>& trees, Date now) {
    // Path to what was done and why. The kept list goes in second and replaces a held entry for
    // the same path: a worktree in both ends as "left it as it is" with the kept reason, one only
    // in kept as "didn't remove it".
    std::map<std::string, std::pair<std::string, std::string>> left;
    for (const Left& h : held) left[h.path] = {"kept its packages and build output", h.why};
    for (const Left& k : kept) {
        const bool already = left.count(k.path) > 0;
        left[k.path] = {already ? "left it as it is" : "didn't remove it", k.why};
    }
    std::set<std::string> current;
    for (const Worktree& t : trees) current.insert(t.path);
    bool changed = false;
    for (WorkCard& c : cards) {
        // A card whose worktree isn't in this round's list keeps its old note, since the round
        // says nothing about it.
        if (!current.count(c.path)) continue;
        auto it = left.find(c.path);
        // The worktree was looked at and nothing was left alone, so an earlier note no longer
        // holds.
        if (it == left.end()) {
            if (c.skipped) {
                c.skipped.reset();
                changed = true;
            }
            continue;
        }
        // The same action and reason keep the first time noted, and the card doesn't count as
        // changed; otherwise each round would report a change for the new time alone.
        if (c.skipped && c.skipped->what == it->second.first && c.skipped->why == it->second.second) continue;
        c.skipped = WorkCard::Skipped{it->second.first, it->second.second, now};
        changed = true;
    }
    return changed;
}

// The cards stay in the store, marked as removed; paths without a card are ignored, and a second
// call overwrites the earlier time and manner.
void WorkCards::markRemoved(const std::vector<std::string>& paths, const std::string& how, Date at) {
    for (WorkCard& c : cards)
        if (std::find(paths.begin(), paths.end(), c.path) != paths.end()) {
            c.removed = at;
            c.removedHow = how;
        }
}

std::vector<WorkCards::AutoRemoval> WorkCards::autoRemoval(const std::vector<Worktree>& trees, Date now,
                                                           double appHours, const KeepRules& rules) const {
    std::vector<AutoRemoval> out;
    for (const Worktree& t : trees) {
        if (!t.merged || t.changed != 0 || t.untracked != 0 || !t.keep.empty() || t.inUse || t.locked) continue;
        // The later of the last change and the last build. A worktree never built gets minus
        // infinity, so its last change decides.
        const Date quiet = std::max(t.lastChange, t.lastBuilt.value_or(Date{-INFINITY}));
        // Quiet for 3,599 seconds is left out of the list, 3,600 is let in; a time in the future
        // gives a negative age and is left out too.
        if (!(now - quiet >= 3'600)) continue;
        auto c = card(t.path);
        // A card saved at another commit doesn't describe what would be lost now, so it blocks
        // removal just as a missing card does.
        if (!c || (t.head && c->head != *t.head)) {
            out.push_back({t, "no memory card saved yet"});
            continue;
        }
        // The first reason found wins, and later checks are skipped. The worktree's own check
        // comes last because it may have to walk the folder.
        std::optional<std::string> blocked = rules.keptByYou(t.name(), now);
        if (!blocked) blocked = c->liveReason(now, appHours, rules);
        if (!blocked) blocked = t.holdReason(now, c->quietWindow(), recentFileChange);
        out.push_back({t, blocked});
    }
    return out;
}

std::optional<Date> WorkCards::recentFileChange(const std::string& folder, double within, Date now) {
    static const std::set<std::string> skip = [] {
        std::set<std::string> names(ProjectBuilds::skipNames().begin(), ProjectBuilds::skipNames().end());
        names.insert({".git", "build", ".cache", ".DS_Store"});
        return names;
    }();
    constexpr std::size_t limit = 200'000;
    DirectoryWalker walker;
    std::vector<std::string> pending{folder};
    std::size_t seen = 0;
    bool first = true;
    std::optional<Date> hit;
    while (!pending.empty() && !hit) {
        // Taken out by move before the pop: the callback pushes onto the same vector, which may
        // reallocate, so a reference into it wouldn't survive.
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        bool exhausted = false;
        const bool listed = walker.list(dir, [&](int fd, const DirectoryWalker::Entry& e) {
            if (hit || exhausted) return;
            // The count runs across all folders of the walk and includes names that are skipped
            // below.
            if (++seen > limit) {
                exhausted = true;
                return;
            }
            const std::string name(e.name);
            auto status = entryStatus(fd, name.c_str());
            if (!status) return;
            const bool isFolder = status->type == EntryStatus::Type::folder;
            if (skip.count(name)) return;
            // Folders are queued without a look at their own time; only the entries inside them
            // can give a hit.
            if (isFolder) {
                pending.push_back(joinPath(dir, name));
                return;
            }
            const Date m{static_cast<double>(status->modified)};
            if (now - m < within) hit = m;
        });
        if (first && !listed) return std::nullopt;
        first = false;
        if (exhausted) return std::nullopt;
    }
    return hit;
}

}  // namespace tolvar
