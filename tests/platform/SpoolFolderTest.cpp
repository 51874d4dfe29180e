/*
 * Checks that SpoolFolder works only with a private folder of the current user, and how files pass
 * through it. A sender puts a named file in, may ask whether it is still held or withdraw it, and
 * a drain takes the files out and returns their names and first bytes. The tests build folders
 * with chosen modes, owners and kinds on disk, and use shell listings to see what was really left
 * behind.
 */
#include "platform/SpoolFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::shOut;
using tolvar::test::TempDir;

TEST(SpoolFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
    TempDir dir;
    std::string folder = dir / "commands";
    // Made private itself, so the link case can be refused for being a link and not for the mode
    // of its target.
    TempDir elsewhere;
    ::chmod(elsewhere.path().c_str(), 0700);
    // Returns a step to run later for the given mode. The mode passed to mkdir is cut by the
    // umask, so chmod sets the exact bits afterwards.
    auto folderWithMode = [&](mode_t mode) {
        return [&folder, mode] {
            ::mkdir(folder.c_str(), 0700);
            ::chmod(folder.c_str(), mode);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;  // empty: usable
    } cases[] = {
        {"a private folder", folderWithMode(0700), ""},
        {"a folder others may enter", folderWithMode(0755), "open to other users"},
        {"a folder others may write", folderWithMode(0733), "open to other users"},
        {"a link to a private folder", [&] { ::symlink(elsewhere.path().c_str(), folder.c_str()); }, "a link"},
        {"a file", [&] { dir.write("commands", "x", 0600); }, "not a folder"},
        {"nothing", [] {}, "No such file"},
        {"another user's folder",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             // Giving a folder away needs root, and the loop below skips this case for other
             // users. The negation and cast discard a result the compiler may warn about.
             if (::geteuid() == 0) (void)!::chown(folder.c_str(), 65534, 65534);
         },
         "another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "another user's folder" && ::geteuid() != 0) continue;  // needs root to give away
        // Clears what the case before left at the same path. For a link this removes the link and
        // not the folder it leads to.
        shOut("rm -rf " + folder);
        c.make();
        SpoolFolder spool(folder);
        Outcome usable = spool.check();
        EXPECT_EQ(usable.ok(), std::string(c.reason).empty()) << c.what;
        // An empty reason is found at position 0 of any text, so for the usable case the check
        // above is the one that decides.
        EXPECT_NE(usable.why().find(c.reason), std::string::npos) << c.what << ": " << usable.why();

        // A refused folder is neither drained nor written to.
        if (!usable) {
            auto drained = spool.drain(400, ".sending-", 60, 0);
            EXPECT_FALSE(drained.folder) << c.what;
            EXPECT_TRUE(drained.entries.empty()) << c.what;
            EXPECT_FALSE(spool.put("refresh", "me", ".sending-")) << c.what;
        }
    }
    EXPECT_EQ(shOut("ls -A " + elsewhere.path()), "") << "nothing was written through the link";
}

TEST(SpoolFolder, PutWritesPrivatelyUnderThePlainNameOnly) {
    TempDir dir;
    std::string folder = dir / "commands";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    SpoolFolder spool(folder);
    ASSERT_TRUE(spool.put("pause.5", "a test", ".sending-"));
    for (const char* bad : {"", ".", "..", "a/b", "../escape"}) EXPECT_FALSE(spool.put(bad, "x", ".sending-")) << bad;
    EXPECT_EQ(shOut("ls -A " + folder), "pause.5\n");
    // Listing the parent shows that "../escape" created nothing beside the folder.
    EXPECT_EQ(shOut("ls -A " + dir.path()), "commands\n");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/pause.5").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The first argument limits the bytes read from each file: with 3, "a test" comes back as "a
    // t". The file is still removed whole, as the empty listing below shows.
    auto drained = spool.drain(3, ".sending-", 60, 0);
    ASSERT_TRUE(drained.folder);
    ASSERT_EQ(drained.entries.size(), 1u);
    EXPECT_EQ(drained.entries[0].name, "pause.5");
    EXPECT_EQ(drained.entries[0].head, "a t") << "only the first bytes asked for";
    EXPECT_EQ(shOut("ls -A " + folder), "");
}

// A sender takes back a request it gave up on: exactly one of the sender and a drain has it.
TEST(SpoolFolder, AWithdrawnFileIsNeverDrainedAndADrainedOneCannotBeWithdrawn) {
    TempDir dir;
    std::string folder = dir / "commands";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    SpoolFolder spool(folder);

    ASSERT_TRUE(spool.put("stop.web", "a test", ".sending-"));
    EXPECT_TRUE(spool.holds("stop.web"));
    EXPECT_TRUE(spool.withdraw("stop.web"));
    EXPECT_FALSE(spool.holds("stop.web"));
    EXPECT_FALSE(spool.withdraw("stop.web")) << "gone already: not this call's doing";
    EXPECT_TRUE(spool.drain(16, ".sending-", 60, 0).entries.empty());

    // The same name can be used again after a withdrawal; this time the drain gets there first.
    ASSERT_TRUE(spool.put("stop.web", "a test", ".sending-"));
    EXPECT_EQ(spool.drain(16, ".sending-", 60, 0).entries.size(), 1u);
    EXPECT_FALSE(spool.withdraw("stop.web")) << "taken: the sender cannot say it was not";

    for (const char* bad : {"", ".", "..", "../commands/stop.web"}) EXPECT_FALSE(spool.withdraw(bad)) << bad;
    // A folder open to others is used for nothing, taking back included.
    ASSERT_TRUE(spool.put("stop.web", "a test", ".sending-"));
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(spool.withdraw("stop.web"));
    // The file is still there, so the refused withdrawal changed nothing.
    EXPECT_TRUE(spool.holds("stop.web"));
}
