/*
 * Tests listing, walking and removing folder trees, and reading parts of files. Removal gets the
 * most attention: checkRemoval looks without changing anything, removeItem deletes, and for the
 * same tree both are expected to give the same reason for refusing. The tests build real trees
 * with links, mounts and entries of another user, then check which files survived. Some set-ups
 * need root, and those tests or single cases are skipped without it. Where the permissions of an
 * ordinary user matter, the calls run in a child process that has given up root.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "BindMount.hpp"
#include "PrivateMounts.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/FileReader.hpp"
#include "platform/Folders.hpp"

using namespace tolvar;
using namespace tolvar::test;

TEST(Folders, ListsInNameOrderWithLinksMarked) {
    TempDir dir;
    dir.write("b/file", "x");
    // Written after "b", so the order checked below comes from the names and not from creation.
    dir.write("a", "x");
    ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "c").c_str()), 0);
    auto entries = folders::list(dir.path());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_FALSE(entries[0].directory);
    EXPECT_TRUE(entries[1].directory);
    EXPECT_FALSE(entries[1].link);
    EXPECT_TRUE(entries[2].directory) << "a link to a folder leads to a folder";
    EXPECT_TRUE(entries[2].link);
    // A missing folder lists as empty, so the result alone does not tell it from a folder with
    // nothing in it.
    EXPECT_TRUE(folders::list(dir / "missing").empty());
}

TEST(Folders, WalksRegularFilesWithoutFollowingLinks) {
    TempDir dir, outside;
    dir.write("one", "12345");
    dir.write("sub/deeper/two", "123");
    outside.write("big", std::string(1000, 'x'));
    // If the walk followed this link, the outside file would add a path to the list and 1000 bytes
    // to the total.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "sub/out").c_str()), 0);
    std::vector<std::string> seen;
    EXPECT_TRUE(folders::walk(dir.path(), [&](const folders::WalkedFile& f) { seen.push_back(f.path); }));
    EXPECT_EQ(seen, (std::vector<std::string>{dir / "one", dir / "sub/deeper/two"}));
    // 5 bytes in "one" and 3 in "sub/deeper/two"; the link adds nothing.
    EXPECT_EQ(folders::bytesBelow(dir.path()), 8);
    EXPECT_EQ(folders::bytesBelow(dir / "missing"), 0);
    // The walk reports a missing folder as false, whereas the byte count above just gives 0.
    EXPECT_FALSE(folders::walk(dir / "missing", [](const folders::WalkedFile&) {}));
}

TEST(Folders, RemovesATreeButNeverThroughALink) {
    TempDir dir, outside;
    auto kept = outside.write("precious", "keep me");
    dir.write("home/proj/session/a/b", "x");
    // Removing the tree has to unlink this entry itself; descending through it would delete the
    // file kept outside.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "home/proj/session/link").c_str()), 0);
    std::string home = dir / "home";
    EXPECT_TRUE(folders::removeItem(dir / "home/proj/session", home).ok());
    EXPECT_FALSE(fileExists(dir / "home/proj/session"));
    EXPECT_TRUE(fileExists(kept)) << "the link went, not what it pointed at";

    // Paths that must be refused: the root, the home folder with or without a final slash, a
    // direct child of home, a relative path, and paths with "." or ".." in them.
    for (const auto& path : {std::string("/"), home, home + "/", home + "/proj", std::string("relative/x"),
                             home + "/proj/../proj/x", home + "/./proj/x"}) {
        auto refused = folders::removeItem(path, home);
        EXPECT_FALSE(refused.ok()) << path;
        EXPECT_FALSE(refused.why().empty());
    }
    EXPECT_TRUE(fileExists(home + "/proj"));
}

// A bind mount of a folder on the same file system: only the mount table tells it apart.
TEST(Folders, RemovalKeepsAMountPointInsideWithEverythingUnderItAndSaysSo) {
    // With inside true the mount lies below the item being removed; with false the item is the
    // mount point itself.
    struct Case {
        const char* remove;
        bool inside;
    };
    for (const auto& c : std::vector<Case>{{"home/proj/cache", true}, {"home/proj/cache/mnt", false}}) {
        TempDir dir, outside;
        auto precious = outside.write("deep/precious", "keep me");
        // Writing this file creates the folder to mount on; the mount then hides it.
        dir.write("home/proj/cache/mnt/.keep", "");
        dir.write("home/proj/cache/sub/old", "x");
        auto mountPoint = dir / "home/proj/cache/mnt";
        BindMount mount(outside.path(), mountPoint);
        if (!mount.mounted()) GTEST_SKIP() << "bind mounts need root";
        auto removal = folders::removeItem(dir / c.remove, dir / "home");
        EXPECT_FALSE(removal.ok()) << c.remove;
        // Both cases name the same single mount point, whether it was met on the way down or was
        // the item asked for.
        EXPECT_EQ(removal.kept, std::vector<std::string>{mountPoint}) << c.remove;
        EXPECT_EQ(removal.why(),
                  "Kept " + mountPoint + " and everything under it: another file system is mounted there");
        EXPECT_TRUE(fileExists(precious)) << c.remove;
        EXPECT_TRUE(fileExists(outside / "deep")) << c.remove;
        // With the mount inside, the sibling "sub" is part of the item and goes. With the mount
        // point as the item, "sub" lies next to it and has to stay.
        EXPECT_EQ(fileExists(dir / "home/proj/cache/sub"), !c.inside) << "the rest goes";
    }
}

namespace {

// Runs `body` in a child process that is `otherUser` (the test is root): true when it answered true.
bool asOtherUser(const std::function<bool()>& body) {
    // Giving up root cannot be undone in the same process, so it happens in a child and the test
    // goes on as root. Only the exit status comes back, so expectations that fail inside the body
    // would not be counted by the parent; the body has to return its verdict.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: groups and group id can only be changed while still root, so the user
        // id goes last. The && chain keeps the body from running if any step failed, as it would
        // then run with the wrong rights.
        bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(otherUser) == 0 && ::setuid(otherUser) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and a failed change of user all count as false, the
    // same as a body that answered false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Each case would beat a remover that only looks at what it deletes as it goes: it is refused
// before anything is deleted, the look first names why, and the tree stays whole.
TEST(Folders, RemovalIsRefusedBeforeAnythingGoesWhenSomethingInsideWouldStopIt) {
    // One way of making the tree impossible to remove, with the words the refusal must contain.
    struct Case {
        const char* name;
        // Sets the tree up under dir/home/proj/cache (with old, sub/keep, zz); false to skip.
        std::function<bool(const TempDir& dir, const TempDir& outside, std::string* skip)> setUp;
        const char* remove;  // relative to dir
        const char* says;    // in the reason
    };
    const std::vector<Case> cases{
        {"another user's link above the item",
         [](const TempDir& dir, const TempDir& outside, std::string* skip) {
             // Once home/proj leads to the outside folder, home/proj/cache means outside/cache, so
             // the files that must survive are placed there.
             outside.write("cache/old", "theirs");
             outside.write("cache/zz", "theirs");
             if (::rename((dir / "home/proj").c_str(), (dir / "home/moved").c_str()) != 0 ||
                 ::symlink(outside.path().c_str(), (dir / "home/proj").c_str()) != 0)
                 return false;
             // lchown changes the owner of the link itself; chown would follow it and give away
             // the folder it leads to.
             if (::lchown((dir / "home/proj").c_str(), otherUser, otherUser) != 0)
                 *skip = "needs root to give a link away";
             return skip->empty();
         },
         "home/proj/cache", "home/proj is a symbolic link of another user"},
        {"another user's file inside",
         [](const TempDir& dir, const TempDir&, std::string* skip) {
             if (!giveToOtherUser(dir / "home/proj/cache/sub/keep")) *skip = "needs root to give a file away";
             return skip->empty();
         },
         "home/proj/cache", "sub/keep belongs to another user"},
        {"another user's folder inside",
         [](const TempDir& dir, const TempDir&, std::string* skip) {
             if (!giveToOtherUser(dir / "home/proj/cache/sub")) *skip = "needs root to give a folder away";
             return skip->empty();
         },
         "home/proj/cache", "cache/sub belongs to another user"},
    };
    for (const auto& c : cases) {
        TempDir dir, outside;
        dir.write("home/proj/cache/old", "x");
        dir.write("home/proj/cache/sub/keep", "mine");
        dir.write("home/proj/cache/zz", "x");
        std::string skip;
        // False has two meanings here: with a text in skip the case cannot run on this machine and
        // is passed over, without one the set-up broke and the test fails.
        if (!c.setUp(dir, outside, &skip)) {
            if (!skip.empty()) {
                std::printf("skipped %s: %s\n", c.name, skip.c_str());
                continue;
            }
            FAIL() << c.name << ": set-up failed";
        }
        const std::string path = dir / c.remove;
        // The look comes first on the untouched tree, so that the removal after it meets the same
        // state and must give the same reason.
        auto look = folders::checkRemoval(path, dir / "home");
        EXPECT_FALSE(look.ok()) << c.name;
        EXPECT_NE(look.why().find(c.says), std::string::npos) << c.name << ": " << look.why();
        auto removal = folders::removeItem(path, dir / "home");
        EXPECT_FALSE(removal.ok()) << c.name;
        EXPECT_EQ(removal.why(), look.why()) << c.name;
        // For the link case the files are checked at their real place. The name is made a
        // std::string first, because comparing two char pointers would compare addresses.
        const std::string tree = std::string(c.name) == "another user's link above the item" ? outside / "cache" : path;
        EXPECT_TRUE(fileExists(tree + "/old")) << c.name << ": nothing goes, not even what came first";
        // By name, "old" sorts before "sub" and "zz" after it, so entries on both sides of the
        // obstacle are checked.
        EXPECT_TRUE(fileExists(tree + "/zz")) << c.name;
    }
}

// Run as a user of its own (root passes every permission check): a folder it may not change
// refuses the removal before anything goes, and the look says so first.
TEST(Folders, AFolderThatMayNotBeChangedRefusesTheRemovalBeforeAnythingGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the removal as a user of the test's own";
    TempDir dir;
    dir.write("home/proj/cache/a/old", "x");
    dir.write("home/proj/cache/locked/file", "x");
    // The whole tree goes to the other user, and the top folder is opened with 0755 so that user
    // can get in. Mode 0555 takes away write permission on "locked", and without that its file
    // cannot be unlinked, whoever owns the file.
    ASSERT_EQ(sh("chown -R " + std::to_string(otherUser) + ":" + std::to_string(otherUser) + " " + dir.path() +
                 " && chmod 0755 " + dir.path() + " && chmod 0555 " + (dir / "home/proj/cache/locked")),
              0);
    const std::string path = dir / "home/proj/cache";
    // Look and removal share one child, so both run with the same user's rights, and all
    // conditions are folded into the one answer that can be passed back.
    EXPECT_TRUE(asOtherUser([&] {
        auto look = folders::checkRemoval(path, dir / "home");
        auto removal = folders::removeItem(path, dir / "home");
        return !look.ok() && look.why().find("cache/locked may not be emptied") != std::string::npos &&
               !removal.ok() && removal.why() == look.why();
    }));
    EXPECT_TRUE(fileExists(dir / "home/proj/cache/a/old"));
    EXPECT_TRUE(fileExists(dir / "home/proj/cache/locked/file"));
    // The same tree the user may change goes whole.
    ASSERT_EQ(::chmod((dir / "home/proj/cache/locked").c_str(), 0755), 0);
    // Asked again as the same user: only the folder's mode has changed, so the mode was what
    // refused the removal before.
    EXPECT_TRUE(asOtherUser([&] { return folders::checkRemoval(path, dir / "home").ok(); }));
    EXPECT_TRUE(asOtherUser([&] { return folders::removeItem(path, dir / "home").ok(); }));
    EXPECT_FALSE(fileExists(path));
}

// A tmpfs mounted inside: the look names it before anything goes, and the removal keeps it.
TEST(Folders, TheLookFindsAMountInsideBeforeAnythingGoes) {
    TempDir dir;
    dir.write("home/proj/cache/a", "x");
    dir.write("home/proj/cache/mnt/.keep", "");
    const std::string mountPoint = dir / "home/proj/cache/mnt";
    TmpfsMount mount(mountPoint);
    if (!mount.mounted()) GTEST_SKIP() << mount.whyNot();
    // Written after mounting, so the file lies on the tmpfs and not in the folder underneath.
    ASSERT_EQ(sh("echo theirs > " + mountPoint + "/inside"), 0);
    std::vector<std::string> seen;
    // The visitor is called with each path relative to the item, which is how the test knows what
    // was looked at.
    auto look = folders::checkRemoval(dir / "home/proj/cache", dir / "home",
                                      [&](const std::string& relative, bool) { seen.push_back(relative); });
    EXPECT_FALSE(look.ok());
    EXPECT_EQ(look.kept, std::vector<std::string>{mountPoint});
    EXPECT_EQ(look.why(), folders::keptMountsWords({mountPoint}));
    EXPECT_EQ(seen, std::vector<std::string>{"a"}) << "nothing on the mount is looked at";
    EXPECT_TRUE(fileExists(dir / "home/proj/cache/a")) << "the look changes nothing";
    auto removal = folders::removeItem(dir / "home/proj/cache", dir / "home");
    // Unlike the refusals for another user's entries, a mount inside does not stop the removal:
    // the mount point is kept and reported.
    EXPECT_EQ(removal.kept, std::vector<std::string>{mountPoint});
    EXPECT_TRUE(fileExists(mountPoint + "/inside"));
}

TEST(Folders, TheLookVisitsEveryEntryOnceWithDotGitLastAndFindsLinksInPaths) {
    TempDir dir, outside;
    // Here .git is a file and in "b" it is a folder, so both forms are covered by the order
    // checked below.
    dir.write("home/proj/wt/.git", "gitdir: x");
    dir.write("home/proj/wt/b/.git/HEAD", "x");
    dir.write("home/proj/wt/b/z", "x");
    dir.write("home/proj/wt/a", "x");
    std::vector<std::string> seen;
    auto look = folders::checkRemoval(dir / "home/proj/wt", dir / "home", [&](const std::string& relative, bool folder) {
        seen.push_back(relative + (folder ? "/" : ""));
    });
    EXPECT_TRUE(look.ok()) << look.why();
    // A folder comes before its contents, and .git comes last among its siblings at each level,
    // although a dot sorts before letters.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b/", "b/z", "b/.git/", "b/.git/HEAD", ".git"}));

    ASSERT_EQ(::symlink((dir / "home/proj").c_str(), (dir / "home/link").c_str()), 0);
    // The answer is the path of the link itself, not where it leads, and a link as the last part
    // of the path counts too.
    EXPECT_EQ(folders::linkInPath(dir / "home/link/wt/a"), dir / "home/link");
    EXPECT_EQ(folders::linkInPath(dir / "home/link"), dir / "home/link");
    EXPECT_EQ(folders::linkInPath(dir / "home/proj/wt/a"), std::nullopt);
    // The person's own link above the item is followed: the item goes by its real path, the link stays.
    EXPECT_TRUE(folders::removeItem(dir / "home/link/wt", dir / "home").ok());
    // Removed through home/link, the folder is gone from its real place as well.
    EXPECT_FALSE(fileExists(dir / "home/proj/wt"));
    EXPECT_TRUE(fileExists(dir / "home/link"));
}

TEST(Folders, KeptMountPointsAreNamedInOneSentence) {
    // The plural wording for two mount points; the wording for a single one is checked in the bind
    // mount test.
    EXPECT_EQ(folders::keptMountsWords({"/a", "/b"}),
              "Kept /a, /b and everything under them: other file systems are mounted there");
}

TEST(FileReader, ReadsPartsOfRegularFilesOnly) {
    TempDir dir;
    auto path = dir.write("f", "0123456789");
    FileReader file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10);
    // The arguments are an offset and a length: 3 bytes from offset 2 give "234".
    EXPECT_EQ(file.read(2, 3), "234");
    // A length past the end is cut to what is there: from offset 8 of 10 only 2 bytes remain. An
    // offset beyond the end gives an empty string.
    EXPECT_EQ(file.read(8, 100), "89");
    EXPECT_EQ(file.read(20, 5), "");
    // Opening a folder for reading succeeds on Linux, so the reader has to check the kind of file
    // itself.
    EXPECT_FALSE(FileReader(dir.path()).isOpen());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A plain open of a FIFO for reading waits until someone opens it for writing, and nobody does
    // here.
    EXPECT_FALSE(FileReader(dir / "fifo").isOpen()) << "never blocks on a FIFO";
}
