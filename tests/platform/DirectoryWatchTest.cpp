/*
 * Checks how changes to a watched folder are sorted into three flags: a completed file, a change
 * to the folder itself, and the folder going away. The first test runs a table of changes, each
 * with a newly opened watch, and compares the flags read back. Its rows share one folder and build
 * on each other, so their order matters: the "refresh" file written by the first row has its mode
 * changed by the second and is deleted when the folder is removed. The second test covers paths
 * that give -1 in place of a descriptor.
 */
#include "platform/DirectoryWatch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

// Whatever the descriptor reports within a short wait (the kernel queues events at once).
DirectoryWatch::Events after(int fd, const std::function<void()>& change) {
    change();
    // The result of the wait is not looked at: if nothing is queued, the 100 ms run out and the
    // read happens all the same.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);  // inotify queues during the change itself; this is only a margin
    return DirectoryWatch::read(fd);
}

}  // namespace

TEST(DirectoryWatch, FilesCompletedInTheFolderTheFolderChangingAndGoingAway) {
    TempDir dir;
    std::string folder = dir / "commands";
    struct Case {
        const char* what;
        std::function<void()> change;
        bool files;
        bool gone;
        // Rows that leave this out expect false, so they also check that a file's change is not
        // taken for the folder's.
        std::optional<bool> changed = false;  // none: either (the kernel may note a removal so)
    } cases[] = {
        {"a file written and closed", [&] { std::ofstream(folder + "/refresh") << "me"; }, true, false},
        {"a file's own mode changed", [&] { ::chmod((folder + "/refresh").c_str(), 0644); }, false, false},
        {"the folder opened to others", [&] { ::chmod(folder.c_str(), 0777); }, false, false, true},
        {"the folder made private again", [&] { ::chmod(folder.c_str(), 0700); }, false, false, true},
        {"a file renamed in",
         [&] {
             // Written beside the watched folder, so the rename is the only thing the watch can
             // see.
             dir.write("aside", "me");
             std::rename((dir / "aside").c_str(), (folder + "/clean").c_str());
         },
         true, false},
        {"a file removed", [&] { ::unlink((folder + "/clean").c_str()); }, false, false},
        {"the folder removed",
         [&] {
             ::unlink((folder + "/refresh").c_str());
             ::rmdir(folder.c_str());
         },
         false, true, std::nullopt},
        {"the folder moved away", [&] { std::rename(folder.c_str(), (dir / "old").c_str()); }, false, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        ::mkdir(folder.c_str(), 0700);
        // Opened after the folder is there and before the change, so events of earlier rows cannot
        // count for this one.
        int fd = DirectoryWatch::open(folder);
        ASSERT_GE(fd, 0) << c.what;
        auto events = after(fd, c.change);
        EXPECT_EQ(events.files, c.files) << c.what;
        EXPECT_EQ(events.folderGone, c.gone) << c.what;
        if (c.changed) {
            EXPECT_EQ(events.folderChanged, *c.changed) << c.what;
        }
        ::close(fd);
        // Puts the folder back after the row that moved it away; in the other rows there is no
        // "old" and the rename just fails.
        std::rename((dir / "old").c_str(), folder.c_str());
    }
}

TEST(DirectoryWatch, NothingToWatchGivesNoDescriptor) {
    TempDir dir;
    std::string file = dir.write("file", "x");
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(DirectoryWatch::open(dir / "missing"), -1);
    EXPECT_EQ(DirectoryWatch::open(file), -1);
    EXPECT_EQ(DirectoryWatch::open(dir / "link"), -1) << "a link to a folder is not watched through";
}
