/*
 * Checks how folders are created and how entries are described, mostly through permission bits and
 * links on real files. The folder tests look at which folders were made and at what happened to
 * those already there, while the others ask about one path at a time.
 */
#include "platform/FileStatus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::modeOf;
using tolvar::test::TempDir;

TEST(MakeFolders, OnlyTheFoldersItCreatesAreMadePrivate) {
    TempDir dir;
    // Differs from the 0700 asked for below, so a change to the existing folder would be noticed.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ::umask(0077);  // whatever the umask says, created folders come out exactly 0700
    std::vector<std::string> created;
    Outcome made = makeFolders(dir / "a/b/c", 0700, &created);
    ::umask(022);
    ASSERT_TRUE(made) << made.why();
    // Reported from the outermost folder inwards, with full paths and without the folder that
    // already existed.
    EXPECT_EQ(created, (std::vector<std::string>{dir / "a", dir / "a/b", dir / "a/b/c"}));
    for (const auto& folder : created) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(dir.path()), 0755u) << "an existing folder keeps its mode";

    ASSERT_EQ(::chmod((dir / "a").c_str(), 0751), 0);
    // Cleared so that names left from the first call cannot be mistaken for new ones; a second
    // call on an existing path reports none.
    created.clear();
    ASSERT_TRUE(makeFolders(dir / "a/b/c", 0700, &created));
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(modeOf(dir / "a"), 0751u);
}

TEST(MakeFolders, AFileInTheWayIsAFailureWithItsReason) {
    TempDir dir;
    dir.write("file", "x");
    Outcome made = makeFolders(dir / "file/sub", 0700);
    EXPECT_FALSE(made);
    // The reason names the whole path asked for, not just the file that blocks it.
    EXPECT_NE(made.why().find(dir / "file/sub"), std::string::npos) << made.why();
    EXPECT_FALSE(makeFolders("", 0700));
}

TEST(FileInfo, LinksAreDescribedOrFollowedAsAsked) {
    TempDir dir;
    std::string target = dir.write("target", "12345", 0640);
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
    auto followed = fileInfo(dir / "link");
    // Passing false describes the link itself; by default its target is described.
    auto itself = fileInfo(dir / "link", false);
    ASSERT_TRUE(followed && itself);
    EXPECT_EQ(followed->kind, FileInfo::Kind::regular);
    EXPECT_EQ(followed->size, 5);
    EXPECT_EQ(followed->permissions, 0640u);
    EXPECT_EQ(followed->owner, currentUser());
    // Reaching a file through a link or directly gives the same entry, while the link is an entry
    // of its own.
    EXPECT_TRUE(followed->sameEntry(*fileInfo(target)));
    EXPECT_EQ(itself->kind, FileInfo::Kind::link);
    EXPECT_FALSE(itself->sameEntry(*followed));
    EXPECT_EQ(fileInfo(dir.path())->kind, FileInfo::Kind::folder);
    EXPECT_FALSE(fileInfo(dir / "missing"));
}

TEST(IsExecutableFile, OnlyARegularFileThisUserMayRun) {
    TempDir dir;
    EXPECT_TRUE(isExecutableFile(dir.write("tool", "#!/bin/sh\n", 0755)));
    EXPECT_FALSE(isExecutableFile(dir.write("notes", "x", 0644)));
    // Folders usually carry execute bits, which there mean permission to enter, so the kind has to
    // be checked as well as the permission.
    EXPECT_FALSE(isExecutableFile(dir.path()));
    EXPECT_FALSE(isExecutableFile(dir / "missing"));
}
