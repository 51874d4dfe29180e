// The removal journals the next start finds: only one that proves itself is acted on, and only
// on what proves to be its worktree's; everything else stays as it is and is said once.
#include "worktrees/RemovalJournal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "ChildProcess.hpp"
#include "WorktreeRemoving.hpp"
#include "WorktreeRepo.hpp"
#include "disk/WorktreeRemoval.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"
#include "platform/FileIO.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A merged worktree "wt" of a real repository, set aside as a removal that a stop cut short in
// its delete left it: a journal of the helper's own form that would finish the removal.
struct CutRemoval {
    Removing rm;
    WorktreeRepo repo;
    // The member order matters: this initializer calls repo.add, so repo has to be declared above
    // it, and the constructor body then uses rm, repo and wt.
    std::string wt = repo.add("wt", true);
    std::string record;
    RemovalJournal journal;

    CutRemoval() {
        // shOut keeps the newline that ends git's output. pop_back drops it, so that head is the
        // bare commit id that the check and the journal need.
        auto head = shOut("git -C " + repo.q(wt) + " rev-parse HEAD");
        head.pop_back();
        // The check fills record through the pointer as it goes, so it has to run before the
        // journal below is built from it. record is the folder git keeps for this worktree, the
        // one that holds its HEAD.
        EXPECT_FALSE(WorktreeSafety::notTheWorktree(wt, repo.repo, head, &record)) << "a sound worktree";
        // Taken while the folder still has its own name. A rename within one file system keeps
        // device and inode, so the numbers still fit the folder once setAside has moved it.
        auto info = fileInfo(wt, false);
        journal = RemovalJournal{RemovalJournal::Step::deleting,
                                 wt,
                                 repo.repo,
                                 record,
                                 {},
                                 Date{floorOf(rm.now.seconds)},
                                 info ? static_cast<std::uint64_t>(info->device) : 0,
                                 info ? static_cast<std::uint64_t>(info->inode) : 0};
        journal.removal.branch = "wt";
        journal.removal.head = head;
    }
    // The removal as the stop left it: set aside, one file already deleted.
    void setAside() const {
        // wt.txt is gone afterwards, while a.txt and .git are still in the set-aside folder. The
        // journal is not written here: each test saves it, or writes it in a form of its own,
        // after this call.
        WorktreeRepo::run("mv " + repo.q(wt) + " " + repo.q(journal.aside()) + " && rm " +
                          repo.q(journal.aside() + "/wt.txt"));
    }
    // The next start: its events.
    std::vector<std::string> start() {
        // The cards start empty and the save callback reports success, so what resume says depends
        // on the journal and the folders it finds.
        WorkCards cards;
        auto said = WorktreeRemoval::resume(
            cards, [](const WorkCards&) { return Outcome::success(); }, rm.now, rm.trash);
        std::vector<std::string> events;
        // Messages of another kind are dropped, so the tests count only what is told as an event.
        for (const auto& m : said)
            if (m.kind == DiskJobs::Message::Kind::event) events.push_back(m.text);
        return events;
    }
    // Turns the current text into the first form: the first line, up to its newline, becomes the
    // version 1 header, and an aside line goes at the end. That line names whatever folder the
    // caller passes, which is how a test can point it at a live worktree.
    std::string oldForm(const std::string& aside) const {
        std::string text = journal.text();
        text.replace(0, text.find('\n'), "tolvar worktree removal 1");
        return text + "aside " + aside + "\n";
    }
};

// Writes a journal without going through save, so a case can choose the file name, the text and
// the mode. A failed ASSERT returns from this helper only; the calling case goes on.
void writeJournal(const std::string& file, const std::string& text, mode_t mode) {
    ASSERT_TRUE(makeFolders(RemovalJournal::folder(), 0700).ok());
    ASSERT_TRUE(writeFileAtomically(file, text, mode).ok());
    // Sets the exact mode whatever the umask left of it: under a umask of 077, a file created with
    // 0644 would end up as 0600, and the wrong-mode case would test nothing.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

}  // namespace

TEST(RemovalJournal, NothingOfThePersonsGoesFromAJournalThatDoesNotProveItself) {
    struct Case {
        const char* what;
        // Leaves the journal (and whatever the case needs); the paths that must stay as they are.
        std::function<std::vector<std::string>(CutRemoval&)> make;
        std::string said;     // in the one event
        bool asRoot = false;  // gives a file to another user
    };
    // The paths that show a set-aside removal was not carried on: two files in the set-aside
    // folder and git's record. wt.txt is left out because setAside has already deleted it.
    const auto asIs = [](CutRemoval& c) {
        return std::vector<std::string>{c.journal.aside() + "/a.txt", c.journal.aside() + "/.git", c.record + "/HEAD"};
    };
    const std::vector<Case> cases{
        {"the person's own journal naming ~/Documents/x as its record",
         [](CutRemoval& c) {
             const std::string documents = c.repo.root + "/Documents/x";
             WorktreeRepo::run("mkdir -p " + c.repo.q(documents) + " && echo thesis > " +
                               c.repo.q(documents + "/thesis-a.md"));
             // Both fields change before the save, and save writes the file in the helper's own
             // way, so the refusal has to come from what the journal names. The real worktree is
             // not set aside here and must still work at the end.
             c.journal.record = documents;
             c.journal.worktree = c.repo.root + "/gone";
             EXPECT_TRUE(c.journal.save().ok());
             return std::vector<std::string>{documents + "/thesis-a.md"};
         },
         "it is not one of the worktree entries of "},
        {"a journal of mode 0644",
         [&](CutRemoval& c) {
             c.setAside();
             // Only the mode differs from a journal that would be carried out: the same text saved
             // in the usual way finishes the removal in the last test of this file.
             writeJournal(RemovalJournal::fileFor(c.wt), c.journal.text(), 0644);
             return asIs(c);
         },
         "its mode is 0644, not 0600"},
        {"another user's journal",
         [&](CutRemoval& c) {
             c.setAside();
             writeJournal(RemovalJournal::fileFor(c.wt), c.journal.text(), 0600);
             // The new owner is the running user's id plus 4242, so it differs from the process's
             // own whoever runs the test. Name, text and mode stay right, which leaves the owner
             // as the reason.
             EXPECT_EQ(::chown(RemovalJournal::fileFor(c.wt).c_str(), ::geteuid() + 4242, ::getegid()), 0);
             return asIs(c);
         },
         "it belongs to another user", true},
        {"a symbolic link to a journal",
         [&](CutRemoval& c) {
             c.setAside();
             const std::string elsewhere = c.rm.home / "elsewhere.journal";
             writeJournal(elsewhere, c.journal.text(), 0600);
             // The target is a sound journal of mode 0600, so the link itself is the reason for
             // refusal. The target joins the kept paths, since moving the link aside must not
             // touch the file it points to.
             EXPECT_EQ(::symlink(elsewhere.c_str(), RemovalJournal::fileFor(c.wt).c_str()), 0);
             auto kept = asIs(c);
             kept.push_back(elsewhere);
             return kept;
         },
         "it is a symbolic link"},
        {"a journal under another worktree's name",
         [&](CutRemoval& c) {
             c.setAside();
             // The text names wt while the file is named for "other". A journal's file name has to
             // be the one fileFor gives for the worktree it names.
             writeJournal(RemovalJournal::fileFor(c.repo.root + "/other"), c.journal.text(), 0600);
             return asIs(c);
         },
         "its name is not the one its worktree "},
        {"a journal naming a live worktree as its set-aside folder",
         [](CutRemoval& c) {
             // The first form named it; the live worktree's own record is named too.
             c.journal.worktree = c.repo.root + "/old";
             // Nothing is set aside here: wt is live, and the journal claims it as the remains of
             // "old". Acting on it would delete a working worktree together with its record.
             writeJournal(RemovalJournal::fileFor(c.journal.worktree), c.oldForm(c.wt), 0600);
             return std::vector<std::string>{c.wt + "/wt.txt", c.wt + "/.git", c.record + "/HEAD"};
         },
         "it belongs to " + std::string()},
        {"a stale journal whose worktree was made again, its folder half deleted",
         [](CutRemoval& c) {
             c.setAside();
             EXPECT_TRUE(c.journal.save().ok());
             // prune drops the record whose folder is no longer at wt, and add then checks the
             // branch out there again. The journal now names a path and a record that belong to
             // the new worktree, while the half-deleted folder is still beside it.
             c.repo.git(c.repo.repo, "worktree prune && git worktree add -q " + c.repo.q(c.wt) + " wt");
             return std::vector<std::string>{c.wt + "/wt.txt", c.wt + "/.git", c.record + "/HEAD",
                                             c.journal.aside() + "/a.txt"};
         },
         "a folder is at "},
        {"a stale journal whose worktree was made again once its folder was gone",
         [](CutRemoval& c) {
             c.setAside();
             // With the old folder gone, its inode number is free for the new one, so that number
             // alone could not tell the two folders apart.
             WorktreeRepo::run("rm -rf " + c.repo.q(c.journal.aside()));
             EXPECT_TRUE(c.journal.save().ok());
             c.repo.git(c.repo.repo, "worktree prune && git worktree add -q " + c.repo.q(c.wt) + " wt");
             return std::vector<std::string>{c.wt + "/wt.txt", c.wt + "/.git", c.record + "/HEAD"};
         },
         "a folder is at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0) continue;  // only root gives a file to another user
        // Each case gets a fresh repository and worktree, so a journal or folder left by one
        // cannot change the next.
        CutRemoval cut;
        const auto kept = c.make(cut);
        std::map<std::string, std::string> before;
        // The listing stands for the file's state: its mode, owner, size and time. It is taken
        // after make has changed things and before the start that must leave them alone.
        for (const auto& path : kept) before[path] = fileExists(path) ? shOut("ls -la " + cut.repo.q(path)) : "";
        // Without this a path missing from the outset would pass: it gives an empty string before
        // and after, and the two are equal.
        for (const auto& path : kept) ASSERT_TRUE(fileExists(path)) << path;

        const auto events = cut.start();
        for (const auto& path : kept)
            EXPECT_EQ(fileExists(path) ? shOut("ls -la " + cut.repo.q(path)) : "", before[path]) << path;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find(c.said), std::string::npos) << events[0];
        EXPECT_NE(events[0].find("left "), std::string::npos) << events[0];
        EXPECT_NE(events[0].find(".refused"), std::string::npos) << events[0];
        // Runs where a live worktree is at wt. A clean status prints nothing, so the output is
        // just "works"; a changed or deleted file would put a line before it.
        if (fileExists(cut.wt)) {
            EXPECT_EQ(shOut("git -C " + cut.repo.q(cut.wt) + " status --porcelain && echo works"), "works\n");
        }
        // Moved aside, not tried again at the next start.
        EXPECT_TRUE(RemovalJournal::all().empty());
        // A second start says nothing, so a refused journal is reported once and not at each
        // start.
        EXPECT_TRUE(cut.start().empty());
    }
}

TEST(RemovalJournal, TheFirstFormIsReadWithoutItsPlacesAndTheNewOneWritesNone) {
    CutRemoval cut;
    // The first form's aside and holder lines are accepted but not believed: both places are
    // worked out from the worktree's path. A journal saying /somewhere/else therefore cannot steer
    // the removal there.
    auto read = RemovalJournal::parse(cut.oldForm("/somewhere/else") + "holder /h\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->aside(), WorktreeSafety::asideFolder(cut.wt));
    EXPECT_EQ(read->holder(), WorktreeSafety::holderFolder(cut.wt));
    const std::string text = cut.journal.text();
    EXPECT_EQ(text.find("\naside "), std::string::npos) << text;
    EXPECT_EQ(text.find("\nholder "), std::string::npos) << text;
    // Reading back what text wrote gives an equal journal, so each field that the comparison
    // covers survives the trip.
    EXPECT_EQ(RemovalJournal::parse(text), cut.journal);
    EXPECT_FALSE(RemovalJournal::parse("tolvar worktree removal 2\nstep deleting\nworktree /w\nrepo /r\nrecord x\n"))
        << "a relative record is never acted on";
}

// A journal that proves itself is acted on: the removal the stop cut short is finished.
TEST(RemovalJournal, TheHelpersOwnJournalFinishesItsRemoval) {
    CutRemoval cut;
    cut.setAside();
    ASSERT_TRUE(cut.journal.save().ok());
    const auto events = cut.start();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("finished wt removed"), std::string::npos) << events[0];
    // Finishing takes all three: the set-aside folder, git's record of the worktree and the
    // journal itself. A journal left behind would be found again at the next start.
    EXPECT_FALSE(fileExists(cut.journal.aside()));
    EXPECT_FALSE(fileExists(cut.record));
    EXPECT_TRUE(RemovalJournal::all().empty());
}
