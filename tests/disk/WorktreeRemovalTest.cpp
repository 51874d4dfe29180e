/*
 * Runs the removal of merged git worktrees against real repositories in a temporary home, from
 * choosing the worktrees to the messages and report that follow. A full job goes through start,
 * run and finish in that order: start marks the state as working, run saves cards and removes
 * folders, finish clears the mark and words the outcome. The second suite starts this same binary
 * as a child that kills itself at a named step. The parent then plays the next start over the same
 * home and checks folder, card, notices, Trash and journal.
 */
#include "disk/WorktreeRemoval.hpp"

#include <gtest/gtest.h>

#include "RecordingTrash.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "relief/Notices.hpp"
#include "worktrees/RemovalJournal.hpp"
#include "worktrees/Worktrees.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ChildProcess.hpp"
#include "WorktreeRemoving.hpp"
#include "cleanup/TolvarTrash.hpp"
#include "platform/FileIO.hpp"
#include "platform/PathNames.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The home is declared first, so it is in place before the repository and the Trash are built and
// goes after them. Tools made here hold pointers into the fixture, so it must outlive them and
// must not be moved.
struct MergedWorktrees {
    TempHome home;
    WorktreeRepo repo;
    // Three days ahead of the real clock, 3 * 86,400 = 259,200 seconds, so by the job's time
    // whatever a test has just written is three days old.
    Date now = Date::now() + 3 * 86'400;
    RecordingTrash trash;
    std::vector<std::string> saves;  // the card count at each save

    std::vector<Worktree> listed() const { return Worktrees::list(repo.repo, now); }

    // Starts from the live tools and swaps out what a test cannot foresee, such as the clock, the
    // free space and the settings. The Trash and the save are watched as well.
    WorktreeRemoval::Tools tools() {
        WorktreeSafety::Tools safety{&trash, [](const std::string& path) {
                                         auto size = FolderSize::measure(path);
                                         return ProjectBuilds::FolderBytes{size.allocated, size.privateBytes};
                                     }};
        auto t = WorktreeRemoval::Tools::live(
            safety, [](const std::vector<std::string>&) { return WorkCards::Sources{}; },
            [](const WorkCards::Sources&, const Config&) { return KeepRules::plain; });
        // The date is copied into the closure, so this clock stands still for the whole job.
        t.disk.now = [n = now] { return n; };
        t.disk.freeBefore = [] { return std::optional<double>(10.0); };
        t.disk.rise = [](std::optional<double>) { return std::optional<double>(0.0); };
        t.config = [] {
            Config c;
            c.privacy.offline = true;
            return c;
        };
        // The live save is copied out before the member is replaced, so the wrapper has something
        // other than itself to call.
        auto save = t.save;
        // Notes whether the folder was still there when the cards were written, which proves the
        // order of save and removal. It looks for the folder named wt, so the word means nothing
        // for worktrees with other names.
        t.save = [this, save](const WorkCards& cards) {
            saves.push_back(std::to_string(cards.cards.size()) +
                            (fileExists(repo.root + "/wt") ? " before" : " after"));
            return save(cards);
        };
        return t;
    }
};

// Gives a pointer into the list passed in, valid while that list is unchanged and alive, or null
// when no message has the kind.
const DiskJobs::Message* first(const DiskJobs::Messages& said, DiskJobs::Message::Kind kind) {
    for (const auto& m : said)
        if (m.kind == kind) return &m;
    return nullptr;
}

}  // namespace

TEST(WorktreeRemoval, RemovesAMergedWorktreeAfterSavingItsCard) {
    MergedWorktrees f;
    const std::string path = f.repo.add("wt", true);
    std::optional<DiskReport> report = DiskReport(f.now);
    report->worktrees = f.listed();
    ASSERT_EQ(report->worktrees.size(), 1u);
    DiskJobs::State state;

    // Without an asked-for list, start takes the worktrees from the report. It also sets the
    // working mark, which is why tests that call run directly set it by hand.
    auto list = WorktreeRemoval::start(state, std::nullopt, report, f.now);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(state.working);

    WorkCards cards;
    auto done = WorktreeRemoval::run(*list, true, cards, f.tools());
    EXPECT_TRUE(done.left.empty()) << (done.left.empty() ? "" : done.left[0].why);
    ASSERT_EQ(done.removed.size(), 1u);
    EXPECT_FALSE(fileExists(path));
    // Saved with the card before the folder went, and again once the card was marked removed.
    EXPECT_EQ(f.saves, (std::vector<std::string>{"1 before", "1 after"}));
    // The card outlives its folder: it is marked as removed and not dropped, so the report below
    // still counts it.
    ASSERT_EQ(cards.cards.size(), 1u);
    EXPECT_TRUE(cards.cards[0].removed);

    auto filed = WorktreeRemoval::finish(done, state, report, false);
    EXPECT_FALSE(state.working);
    // Each removal's own event first, then the job's.
    const auto* own = first(filed.said, DiskJobs::Message::Kind::event);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->text.starts_with("Removed the merged worktree wt (wt) by you: its code is in git; recreate: "))
        << own->text;
    const auto* event = &filed.said.back();
    // The size in the brackets depends on the file system, so the text on both sides of it is
    // compared and the number left open.
    EXPECT_TRUE(event->text.starts_with("Removed 1 merged worktree (")) << event->text;
    EXPECT_TRUE(event->text.ends_with("): wt (wt). Their code is in git; branches and conversations are kept."))
        << event->text;
    const auto* notice = first(filed.said, DiskJobs::Message::Kind::notice);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text.starts_with("1 merged worktree (")) << notice->text;
    EXPECT_NE(notice->why.find("removed by you from Tolvar: merged into main"), std::string::npos) << notice->why;
    EXPECT_NE(notice->why.find(path + ": branch wt, last commit "), std::string::npos) << notice->why;
    EXPECT_NE(notice->why.find("; recreate: "), std::string::npos) << notice->why;
    EXPECT_TRUE(filed.reportChanged);
    EXPECT_TRUE(report->worktrees.empty());
    EXPECT_EQ(report->cardCount, 1);

    // Of these messages just the notice becomes a row in the file. Both callbacks are null, so
    // nobody receives the events here.
    DiskJobs::tell(filed.said, nullptr, nullptr, Paths::notices(), f.now);
    EXPECT_EQ(Notices::load(Paths::notices()).size(), 1u);
    const std::string log = readFile(WorkCards::log()).value_or("");
    EXPECT_NE(log.find("- Recreate: "), std::string::npos) << log;
}

TEST(WorktreeRemoval, AWorktreeWithoutACardIsKept) {
    MergedWorktrees f;
    const std::string path = f.repo.add("wt", true);
    auto tools = f.tools();
    // The step that makes cards does nothing here, so run finds the worktree without one and has
    // to leave it in place.
    tools.update = [](WorkCards&, const std::vector<Worktree>&, const WorkCards::Sources&, bool, Date) {};
    DiskJobs::State state;
    state.working = true;
    WorkCards cards;
    auto done = WorktreeRemoval::run(f.listed(), true, cards, tools);
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(f.trash.moved.empty());
    std::optional<DiskReport> none;
    auto filed = WorktreeRemoval::finish(done, state, none, false);
    EXPECT_EQ(filed.said, (DiskJobs::Messages{
                              DiskJobs::Message::event("Kept 1 merged worktree: wt (no memory card saved yet)"),
                              DiskJobs::Message::event("No worktree was removed: each had changed or was in use")}));
}

// A stop of the helper during a job of several worktrees: the one under way is finished and told,
// no other begins, and what stayed is told as kept for that reason.
TEST(WorktreeRemoval, AStopEndsTheJobBetweenWorktrees) {
    MergedWorktrees f;
    std::vector<std::string> paths;
    for (const std::string name : {"a", "b", "c"}) paths.push_back(f.repo.add(name, true));
    bool stopAsked = false;
    std::vector<std::string> told;
    auto tools = f.tools();
    // This handler stands in for the live one, so it has to drop the journal entry itself for the
    // journal to be empty at the end.
    tools.told = [&](const DiskJobs::Messages&, const std::string& worktree) {
        told.push_back(worktree);
        (void)RemovalJournal::clear(worktree);
    };
    // The stop is asked once the first worktree has been told, so a is complete and run sees the
    // request before it begins b.
    tools.atStep = [&](std::string_view step, const std::string&) {
        if (step == "told") stopAsked = true;
    };
    tools.stopping = [&] { return stopAsked; };
    bool measured = false;
    tools.disk.rise = [&](std::optional<double>) {
        measured = true;
        return std::optional<double>(0.0);
    };
    DiskJobs::State state;
    state.working = true;
    WorkCards cards;
    auto done = WorktreeRemoval::run(f.listed(), true, cards, tools);
    EXPECT_TRUE(done.stopped);
    ASSERT_EQ(done.removed.size(), 1u);
    EXPECT_EQ(done.removed[0].path, paths[0]);
    EXPECT_EQ(told, std::vector<std::string>{paths[0]});
    EXPECT_FALSE(fileExists(paths[0]));
    for (size_t i = 1; i < paths.size(); ++i) {
        // Porcelain status prints nothing for a clean worktree, so the echo is the sole output,
        // and it runs just when git still accepts the folder.
        EXPECT_EQ(shOut("git -C " + f.repo.q(paths[i]) + " status --porcelain && echo whole"), "whole\n") << paths[i];
        EXPECT_FALSE(cards.card(paths[i]) && cards.card(paths[i])->removed) << paths[i];
    }
    EXPECT_FALSE(measured) << "a stop does not wait for the settle time of the rise";
    EXPECT_TRUE(RemovalJournal::all().empty());

    std::optional<DiskReport> none;
    auto filed = WorktreeRemoval::finish(done, state, none, false);
    std::vector<std::string> events;
    for (const auto& m : filed.said) events.push_back(m.text);
    EXPECT_EQ(events.front(),
              "Kept 2 merged worktrees: b (Tolvar stopped before its turn); c (Tolvar stopped before "
              "its turn)");
    EXPECT_TRUE(events.back().starts_with("Removed 1 merged worktree (")) << events.back();
    EXPECT_TRUE(events.back().find("): a (a). ") != std::string::npos) << events.back();

    // A stop asked before the job began: nothing is touched.
    WorkCards none2;
    // b and c are still listed, so two are left. The empty cards show that the stop is looked at
    // before any card is made.
    auto idle = f.tools();
    idle.stopping = [] { return true; };
    auto nothing = WorktreeRemoval::run(f.listed(), true, none2, idle);
    EXPECT_TRUE(nothing.removed.empty());
    EXPECT_EQ(nothing.left.size(), 2u);
    EXPECT_TRUE(none2.cards.empty());
}

// Feeds finish a hand-made result, so no worktree has to exist: what counts is the wording and
// what remains of the waiting removals.
TEST(WorktreeRemoval, MessagesCountNamesAndWaitingRemovals) {
    DiskJobs::State state;
    state.working = true;
    WorktreeRemoval::Done done;
    std::vector<Worktree> trees;
    for (std::string n : {"a", "b", "c", "d", "e"}) {
        Worktree w;
        w.path = "/w/" + n;
        w.branch = "br-" + n;
        trees.push_back(w);
    }
    done.removed = trees;
    done.given = {trees[0]};
    done.moved = 2;
    done.rise = 0;
    Worktree other;
    other.path = "/w/z";
    // b is waiting for removal although the job has just removed it, so finish drops it. z was not
    // part of the job and is handed back for the next one.
    state.pendingRemove = {trees[1], other};
    std::optional<DiskReport> none;
    auto filed = WorktreeRemoval::finish(done, state, none, false);
    ASSERT_EQ(filed.removeNext.size(), 1u);
    EXPECT_EQ(filed.removeNext[0].path, "/w/z");
    const auto* alert = first(filed.said, DiskJobs::Message::Kind::alert);
    ASSERT_TRUE(alert);
    // Four names are spelled out and the rest counted, so five removals give a to d and 1 more. A
    // name is the last part of the path with the branch in brackets.
    EXPECT_NE(alert->text.find("): a (br-a), b (br-b), c (br-c), d (br-d) and 1 more. Their code"), std::string::npos)
        << alert->text;
    EXPECT_TRUE(alert->text.ends_with(" Files git ignores in 2 of them went to the Trash.")) << alert->text;
    // Each removal's row went out as it went; the job's end adds none.
    EXPECT_FALSE(first(filed.said, DiskJobs::Message::Kind::notice));
}

TEST(WorktreeRemoval, ARequestWhileAJobRunsDoesNothing) {
    DiskJobs::State state;
    state.working = true;
    Worktree w;
    w.path = "/w/a";
    // The working mark wins even over an explicit list, which keeps a second job from starting on
    // the same state.
    EXPECT_FALSE(WorktreeRemoval::start(state, std::vector<Worktree>{w}, std::nullopt, Date{}));
}

TEST(WorktreeRemoval, TheLineOfOneRemoval) {
    Worktree w;
    w.path = "/r/wt";
    w.repo = "/r/shop";
    WorktreeSafety::Removal r;
    r.branch = "wt";
    // The line shows the first 12 of these 16 characters, while the recreate command gets the
    // whole hash.
    r.head = "0123456789abcdef";
    r.remote = "git@example.invalid:shop.git";
    r.clearedBuilds = {{"node_modules/", 2000}};
    EXPECT_EQ(WorktreeRemoval::removalLine(w, r),
              "/r/wt: branch wt, last commit 0123456789ab, remote git@example.invalid:shop.git; recreate: " +
                  WorktreeSafety::recreate("/r/wt", "/r/shop", "wt", r.head) +
                  "; build output deleted (it rebuilds): node_modules/ (2 KB)");
}

namespace {

// An unset variable reads as empty text, because building a std::string from a null pointer is
// undefined.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Dies as a kill in the middle of a journal's atomic write leaves things: its temp file there.
[[noreturn]] void dieWritingTheJournal() {
    (void)makeFolders(RemovalJournal::folder(), 0700);
    // mkstemp writes its chosen letters over the six X's, so it needs a writable buffer that ends
    // in them. The prefix is the one atomic writes use, which lets the next start recognise the
    // leftover.
    std::string temp = joinPath(RemovalJournal::folder(), std::string(atomicTempPrefix) + "XXXXXX");
    if (int fd = ::mkstemp(temp.data()); fd >= 0) (void)::write(fd, "half", 4);
    ::kill(::getpid(), SIGKILL);
    std::_Exit(5);
}

// The live Trash, killed right after the item went and before its row could be written.
class KilledAfterTheMove : public FreedesktopTrash {
public:
    using FreedesktopTrash::FreedesktopTrash;
    // At the moment of death the item lies in the Trash but the caller has not heard of it. A
    // failed move is passed on and the child lives.
    Outcome moveToTrash(const std::string& path, TrashedItem* placed) override {
        auto moved = FreedesktopTrash::moveToTrash(path, placed);
        if (moved.ok()) dieWritingTheJournal();
        return moved;
    }
};

}  // namespace

// Not a test of its own: the child of the next one. It runs the removal job over the merged
// worktree of TOLVAR_TEST_CUT_REPO and kills itself (SIGKILL) when the removal reaches the step
// TOLVAR_TEST_CUT_STEP, leaving a journal write cut short; at "deleting" it first deletes one of
// the worktree's files, as a delete cut half-way would leave it. "claimed" dies once the Trash
// wrote the ".trashinfo" and before the move, "moved" right after the move, before the row.
TEST(WorktreeRemovalCut, ChildOfTheKillTest) {
    const std::string step = env("TOLVAR_TEST_CUT_STEP");
    // In an ordinary run of the whole suite the variable is unset, so the test ends here before it
    // touches anything.
    if (step.empty()) GTEST_SKIP() << "runs only as the child of the kill test";
    const std::string trashHome = env("TOLVAR_TEST_CUT_TRASH");
    // The child works in the parent's home, so the journal, cards and notices it leaves behind are
    // the ones the parent reads.
    Paths::overrideHomeForTesting(env("TOLVAR_HOME"));
    FreedesktopTrash::Setup setup{trashHome + "/share/Trash", trashHome + "/user", ::getuid(), {}, {}};
    if (step == "claimed") setup.claimed = [](const std::string&) { dieWritingTheJournal(); };
    KilledAfterTheMove dying{setup};
    FreedesktopTrash live{setup};
    WorktreeSafety::Tools safety{step == "moved" ? &dying : &live, measureFolder()};
    safety.atStep = [step](std::string_view reached, const std::string& folder) {
        if (reached != step) return;
        if (step == "deleting") ::unlink((folder + "/wt.txt").c_str());
        dieWritingTheJournal();
    };
    auto tools = WorktreeRemoval::Tools::live(
        safety, [](const std::vector<std::string>&) { return WorkCards::Sources{}; },
        [](const WorkCards::Sources&, const Config&) { return KeepRules::plain; });
    const Date now = Date::now() + 3 * 86'400;
    tools.disk.now = [now] { return now; };
    // "row": stopped after the row went out, before the journal was dropped.
    tools.told = [step](const DiskJobs::Messages& said, const std::string& worktree) {
        DiskJobs::tell(said, nullptr, nullptr, Paths::notices(), Date::now());
        if (step == "row") dieWritingTheJournal();
        (void)RemovalJournal::clear(worktree);
    };
    tools.config = [] {
        Config c;
        c.privacy.offline = true;
        return c;
    };
    WorkCards cards;
    auto done = WorktreeRemoval::run(Worktrees::list(env("TOLVAR_TEST_CUT_REPO"), now), true, cards, tools);
    // Leaves without destructors or the framework's summary. Neither 3 nor 4 is the 137 the parent
    // waits for, so a step that was not reached fails there.
    std::_Exit(done.removed.empty() ? 4 : 3);  // the step was never reached
}

TEST(WorktreeRemovalCut, AStopAtEachStepIsFinishedOrUndoneByTheNextStart) {
    struct Case {
        std::string step;
        bool removed;  // else whole where it was
    };
    // The turning point is the move to the Trash: up to "claimed" the worktree must come back
    // whole, from "moved" on the removal must be completed.
    const std::vector<Case> cases{
        {"checked", false}, {"setAside", false}, {"movingData", false}, {"trashing", false}, {"claimed", false},
        {"moved", true},    {"deleting", true},  {"deleted", true},     {"row", true},       {"told", true},
    };
    const std::string self = folders::realPath("/proc/self/exe").value_or("");
    ASSERT_FALSE(self.empty());
    for (const auto& c : cases) {
        // Each step gets a fresh home and repository, so no journal, card or Trash item carries
        // over from the case before.
        Removing rm;
        WorktreeRepo repo;
        const std::string wt = repo.add("wt", true);
        // Adds files that git ignores. .env and data/a.env must survive, in place or in the Trash,
        // while node_modules can be rebuilt and is checked just where the worktree is kept.
        // info/exclude is shared by the worktrees of a repository, so ignoring data/ needs no
        // commit.
        repo.run("cd " + repo.q(wt) +
                 " && printf 'KEY=1' > .env && mkdir -p node_modules/a data && echo x > "
                 "node_modules/a/i.js && echo rows > data/a.env && echo data/ >> " +
                 repo.q(repo.repo + "/.git/info/exclude"));
        ChildProcess child({self, "--gtest_filter=WorktreeRemovalCut.ChildOfTheKillTest"},
                           {{"TOLVAR_TEST_CUT_STEP", c.step},
                            {"TOLVAR_TEST_CUT_REPO", repo.repo},
                            {"TOLVAR_TEST_CUT_TRASH", rm.home.path()},
                            {"TOLVAR_HOME", rm.home.path()}});
        // A death by signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
        ASSERT_EQ(child.waitExit(patience), 128 + SIGKILL) << c.step;

        // The next start.
        EXPECT_FALSE(folders::list(RemovalJournal::folder()).empty()) << c.step;
        // Sweeps up the half-written temp file first, as the checks below expect none to be left
        // in the journal folder or the home.
        Paths::clearInterruptedWrites(preciseClockNow());
        WorkCards cards = WorkCards::load(WorkCards::file());
        auto said = WorktreeRemoval::resume(
            cards, [](const WorkCards& w) { return w.save(WorkCards::file()); }, rm.now, rm.trash);
        std::vector<std::string> events;
        DiskJobs::tell(
            said, nullptr, [&](const std::string& text) { events.push_back(text); }, Paths::notices(), rm.now);

        const std::string trashFiles = rm.home / "share/Trash/files";
        if (c.removed) {
            EXPECT_FALSE(fileExists(wt)) << c.step;
            auto card = WorkCards::load(WorkCards::file()).card(wt);
            ASSERT_TRUE(card) << c.step;
            EXPECT_TRUE(card->removed) << c.step;
            // There must be one row whatever the step. For "row" and "told" the child had already
            // written it, so resume must not add another; for the earlier steps resume has to
            // write it.
            auto rows = Notices::load(Paths::notices());
            EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                    [&](const auto& r) { return r.why.find(wt + ": branch wt") != std::string::npos; }),
                      1)
                << c.step;
            EXPECT_EQ(slurp(trashFiles + "/wt \u2013 files git ignored/.env"), "KEY=1") << c.step;
            EXPECT_EQ(slurp(trashFiles + "/wt \u2013 files git ignored/data/a.env"), "rows\n") << c.step;
        } else {
            EXPECT_EQ(shOut("git -C " + repo.q(wt) + " status --porcelain && echo works"), "works\n") << c.step;
            EXPECT_EQ(slurp(wt + "/.env"), "KEY=1") << c.step;
            EXPECT_EQ(slurp(wt + "/data/a.env"), "rows\n") << c.step;
            EXPECT_TRUE(fileExists(wt + "/node_modules/a/i.js")) << c.step;
            EXPECT_TRUE(folders::list(trashFiles).empty()) << c.step;
        }
        EXPECT_FALSE(fileExists(WorktreeSafety::holderFolder(wt))) << c.step;
        EXPECT_FALSE(fileExists(WorktreeSafety::asideFolder(wt))) << c.step;
        // An info file is named after its item plus ".trashinfo", 10 characters, so "wt.trashinfo"
        // needs an item "wt". A death at "claimed" leaves an info file without one, which the next
        // start has to clear away.
        for (const auto& info : folders::list(rm.home / "share/Trash/info"))
            EXPECT_TRUE(fileExists(trashFiles + "/" + info.name.substr(0, info.name.size() - 10)))
                << c.step << ": " << info.name << " has no item";
        // Every item the removal put in the Trash has its row, which empties it on time.
        const auto rows = TolvarTrash::load();
        for (const auto& item : folders::list(trashFiles))
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [&](const auto& r) { return r.path == trashFiles + "/" + item.name; }))
                << c.step << ": " << item.name << " has no row in the ledger";
        for (const auto& folder : {RemovalJournal::folder(), Paths::home()})
            for (const auto& e : folders::list(folder))
                EXPECT_FALSE(e.name.starts_with(atomicTempPrefix)) << c.step << ": " << e.name << " left in " << folder;
        EXPECT_TRUE(RemovalJournal::all().empty()) << c.step;
        // One event naming what became of it, unless nothing was under way yet or any more.
        if (c.step == "checked" || c.step == "told") {
            EXPECT_TRUE(events.empty()) << c.step;
        } else {
            ASSERT_EQ(events.size(), 1u) << c.step;
            EXPECT_NE(events[0].find(c.removed ? "finished wt removed" : "undone wt put back"), std::string::npos)
                << c.step << ": " << events[0];
        }
    }
}
