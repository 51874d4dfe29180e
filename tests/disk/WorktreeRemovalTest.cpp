#include "disk/WorktreeRemoval.hpp"

#include <gtest/gtest.h>

#include "RecordingTrash.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "relief/Notices.hpp"
#include "worktrees/Worktrees.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

struct MergedWorktrees {
    TempHome home;
    WorktreeRepo repo;
    Date now = Date::now() + 3 * 86'400;
    RecordingTrash trash;
    std::vector<std::string> saves;  // the card count at each save

    std::vector<Worktree> listed() const { return Worktrees::list(repo.repo, now); }

    WorktreeRemoval::Tools tools() {
        WorktreeSafety::Tools safety{&trash, [](const std::string& path) {
                                         auto size = FolderSize::measure(path);
                                         return ProjectBuilds::FolderBytes{size.allocated, size.privateBytes};
                                     }};
        auto t = WorktreeRemoval::Tools::live(
            safety, [](const std::vector<std::string>&) { return WorkCards::Sources{}; },
            [](const WorkCards::Sources&, const Config&) { return KeepRules::plain; });
        t.disk.now = [n = now] { return n; };
        t.disk.freeBefore = [] { return std::optional<double>(10.0); };
        t.disk.rise = [](std::optional<double>) { return std::optional<double>(0.0); };
        t.config = [] {
            Config c;
            c.privacy.offline = true;
            return c;
        };
        auto save = t.save;
        t.save = [this, save](const WorkCards& cards) {
            saves.push_back(std::to_string(cards.cards.size()) +
                            (fileExists(repo.root + "/wt") ? " before" : " after"));
            return save(cards);
        };
        return t;
    }
};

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
    ASSERT_EQ(cards.cards.size(), 1u);
    EXPECT_TRUE(cards.cards[0].removed);

    auto filed = WorktreeRemoval::finish(done, state, report, false);
    EXPECT_FALSE(state.working);
    const auto* event = first(filed.said, DiskJobs::Message::Kind::event);
    ASSERT_TRUE(event);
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

    DiskJobs::tell(filed.said, nullptr, nullptr, Paths::notices(), f.now);
    EXPECT_EQ(Notices::load(Paths::notices()).size(), 1u);
    const std::string log = readFile(WorkCards::log()).value_or("");
    EXPECT_NE(log.find("- Recreate: "), std::string::npos) << log;
}

TEST(WorktreeRemoval, AWorktreeWithoutACardIsKept) {
    MergedWorktrees f;
    const std::string path = f.repo.add("wt", true);
    auto tools = f.tools();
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
    state.pendingRemove = {trees[1], other};
    std::optional<DiskReport> none;
    auto filed = WorktreeRemoval::finish(done, state, none, false);
    ASSERT_EQ(filed.removeNext.size(), 1u);
    EXPECT_EQ(filed.removeNext[0].path, "/w/z");
    const auto* alert = first(filed.said, DiskJobs::Message::Kind::alert);
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->text.find("): a (br-a), b (br-b), c (br-c), d (br-d) and 1 more. Their code"), std::string::npos)
        << alert->text;
    EXPECT_TRUE(alert->text.ends_with(" Files git ignores in 2 of them went to the Trash.")) << alert->text;
    const auto* notice = first(filed.said, DiskJobs::Message::Kind::notice);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text.ends_with("a (br-a), b (br-b), c (br-c), d (br-d), e (br-e)")) << notice->text;
}

TEST(WorktreeRemoval, ARequestWhileAJobRunsDoesNothing) {
    DiskJobs::State state;
    state.working = true;
    Worktree w;
    w.path = "/w/a";
    EXPECT_FALSE(WorktreeRemoval::start(state, std::vector<Worktree>{w}, std::nullopt, Date{}));
}

TEST(WorktreeRemoval, TheLineOfOneRemoval) {
    Worktree w;
    w.path = "/r/wt";
    w.repo = "/r/shop";
    WorktreeSafety::Removal r;
    r.branch = "wt";
    r.head = "0123456789abcdef";
    r.remote = "git@example.invalid:shop.git";
    r.clearedBuilds = {{"node_modules/", 2000}};
    EXPECT_EQ(WorktreeRemoval::removalLine(w, r),
              "/r/wt: branch wt, last commit 0123456789ab, remote git@example.invalid:shop.git; recreate: " +
                  WorktreeSafety::recreate("/r/wt", "/r/shop", "wt", r.head) +
                  "; build output deleted (it rebuilds): node_modules/ (2 KB)");
}
