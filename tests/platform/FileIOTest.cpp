/*
 * Exercises the file helpers against real files, links, pipes and folders, each test in a
 * temporary folder of its own. The tests cover bounded reading, atomic replacement, writing to a
 * descriptor, appending and removal, and they check what is left on disk as well as what the call
 * returned. Several of them change state that belongs to the whole process, such as the umask and
 * the alarm, and put it back before they end. Files written by one helper are often read back
 * through readBounded, so a fault there can show up in other tests too.
 */
#include "platform/FileIO.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::modeOf;
using tolvar::test::shOut;
using tolvar::test::TempDir;

TEST(BoundedRead, EachKindOfFileReadsAsItShould) {
    TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string link = dir / "link";
    // The link dangles at first: its target "small" is written by the first entry of the table
    // below, which is initialised in order, so the file exists before any case runs.
    ASSERT_EQ(::symlink((dir / "small").c_str(), link.c_str()), 0);
    // Sparse: 400 MB by its size, nothing on disk. Reading it whole would take seconds.
    std::string huge = dir.write("huge", "x");
    ASSERT_EQ(::truncate(huge.c_str(), 400 << 20), 0);
    using S = FileRead::State;
    // The state and the bytes go together: whatever is not read must hand back no bytes at all,
    // not even the part that fitted the limit. "small" holds 5 bytes, so a limit of 5 reads it and
    // a limit of 4 is too large.
    struct Case {
        std::string path;
        std::size_t limit;
        bool followLinks;
        S state;
        std::string bytes;
    } cases[] = {
        {dir.write("small", "hello"), 5, true, S::read, "hello"},  // exactly at the limit
        {dir.write("empty", ""), 0, true, S::read, ""},
        {dir / "small", 4, true, S::tooLarge, ""},
        {huge, 16u << 20, true, S::tooLarge, ""},
        {dir / "missing", 100, true, S::missing, ""},
        {dir.path(), 100, true, S::unreadable, ""},  // a folder
        {fifo, 100, true, S::unreadable, ""},        // never blocks on a pipe
        {link, 100, true, S::read, "hello"},
        {link, 100, false, S::unreadable, ""},
        {"/proc/self/stat", 1u << 20, true, S::read, ""},  // size 0 by stat, content all the same
    };
    ::alarm(30);  // a blocking open of the pipe would hang here; the alarm ends the program instead
    for (const auto& c : cases) {
        auto before = test::bytesReadSoFar();
        FileRead read = readBounded(c.path, c.limit, c.followLinks);
        // Bounds the reading itself and not just the result: for the huge file at most 16 MiB plus
        // 4096 bytes may be read out of 400 MiB.
        EXPECT_LE(test::bytesReadSoFar() - before, c.limit + 4096) << c.path;  // the count read too
        EXPECT_EQ(read.state, c.state) << c.path;
        EXPECT_EQ(read.ok(), c.state == S::read) << c.path;
        // A reason must be there exactly when the read failed, so callers may print it without
        // looking at the state.
        EXPECT_EQ(read.why.empty(), c.state == S::read) << c.path << ": " << read.why;
        // The content of this file differs from run to run, so only its presence can be checked.
        if (c.path == "/proc/self/stat")
            EXPECT_FALSE(read.bytes.empty());
        else
            EXPECT_EQ(read.bytes, c.bytes) << c.path;
    }
    ::alarm(0);
}

TEST(AtomicWriter, ReplacesWholeWithTheModeAndLeavesNoTempFile) {
    TempDir dir;
    std::string f = dir / "status.json";
    ASSERT_TRUE(writeFileAtomically(f, "one", 0600));
    ::umask(0);
    // With the umask cleared nothing is masked off, so the 0600 found below has to come from the
    // argument.
    Outcome second = writeFileAtomically(f, "two", 0600);
    ::umask(022);
    // Asserted only once the umask is back, because a failing ASSERT leaves the test at once and
    // the later tests would inherit a umask of 0.
    ASSERT_TRUE(second) << second.why();
    EXPECT_EQ(readBounded(f, 100).bytes, "two");
    EXPECT_EQ(modeOf(f), 0600u);
    // The -A option lists dot files as well, so a forgotten temp file would show up as a second
    // line.
    EXPECT_EQ(shOut("ls -A " + dir.path()), "status.json\n");

    // The reason must name the destination the caller asked for, which is the only path the caller
    // knows.
    Outcome nowhere = writeFileAtomically(dir / "missing/x.json", "x");
    EXPECT_FALSE(nowhere);
    EXPECT_NE(nowhere.why().find(dir / "missing/x.json"), std::string::npos) << nowhere.why();
}

TEST(AtomicWriter, TheTempFileCarriesTheGivenPrefixAndAFailureLeavesNone) {
    TempDir dir;
    // The names created in the folder while it writes, from the kernel's own account.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the first write. IN_CREATE leaves out renames, which are
    // reported as moves, so the final name does not appear among the created ones.
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    // Empties the queue on each call, so the names are those created since the call before. The
    // descriptor does not block: once nothing is queued, read returns -1 and the loop ends.
    auto created = [&] {
        std::vector<std::string> names;
        // Events are read in place through a cast, so the buffer needs the alignment of the event
        // type.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len) names.emplace_back(event->name);
                // Events vary in length: a fixed header, then len bytes of name with its padding.
                // A 16-byte header with a 16-byte name field moves on by 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    };
    for (std::string_view prefix : {atomicTempPrefix, std::string_view(".sending-")}) {
        ASSERT_TRUE(writeFileAtomically(dir / "refresh", "me", 0600, prefix));
        auto names = created();
        ASSERT_EQ(names.size(), 1u) << prefix;
        EXPECT_EQ(names[0].substr(0, prefix.size()), prefix);
        // Six characters follow the prefix: ".sending-" has 9, so the whole name has 15.
        EXPECT_EQ(names[0].size(), prefix.size() + 6) << names[0];
    }

    ASSERT_EQ(::mkdir((dir / "target").c_str(), 0700), 0);
    dir.write("target/occupied", "x");  // renaming a file over a folder that holds something fails
    EXPECT_FALSE(writeFileAtomically(dir / "target", "data", 0600));
    EXPECT_EQ(shOut("ls -A " + dir.path()), "refresh\ntarget\n") << "the temp file is removed again";
    ::close(watch);
}

TEST(WriteAll, WritesEveryByteThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes(40000, 'x');  // less than a pipe holds, more than one write may take
    ASSERT_TRUE(writeAll(fds[1], bytes));
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    // Stops when read returns 0, which happens only because the write end was closed first; with
    // it open this would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, bytes);
    // No open file has descriptor -1, so the write fails and the failure must be reported.
    EXPECT_FALSE(writeAll(-1, "x"));
}

TEST(AppendToFile, CreatesPrivatelyAppendsAndNeverFollowsALink) {
    TempDir dir;
    std::string log = dir / "events.log";
    ASSERT_TRUE(appendToFile(log, "a\n", 0600));
    ASSERT_TRUE(appendToFile(log, "b\n", 0600));
    EXPECT_EQ(readBounded(log, 100).bytes, "a\nb\n");
    EXPECT_EQ(modeOf(log), 0600u);

    std::string target = dir.write("target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), (dir / "linked.log").c_str()), 0);
    // The target is an ordinary file of the same user, so it is the link that causes the refusal
    // and not a lack of permission.
    EXPECT_FALSE(appendToFile(dir / "linked.log", "x\n", 0600));
    EXPECT_EQ(readBounded(target, 100).bytes, "keep");
}

TEST(RemoveFile, ALinkGoesNotItsTargetAndNothingThereIsDone) {
    TempDir dir;
    std::string target = dir.write("target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(removeFile(dir / "link"));
    EXPECT_EQ(readBounded(target, 100).bytes, "keep");
    // The link is already gone, and that counts as success, so a removal may be repeated.
    EXPECT_TRUE(removeFile(dir / "link"));
    EXPECT_FALSE(removeFile(dir.path()));  // a folder is not a file
}

TEST(RemoveFilesWithPrefix, OnlyThisUsersRegularFilesWithThePrefix) {
    TempDir dir;
    dir.write(".tolvar-tmp-a1b2c3", "half");
    dir.write(".tolvar-tmp-d4e5f6", "");
    dir.write("config.json", "{}");
    dir.write(".sending-abcdef", "someone else's work in progress");
    // The target carries the prefix too but lies one folder down, so its survival shows that links
    // are not followed and subfolders are not searched.
    std::string target = dir.write("elsewhere/.tolvar-tmp-target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), (dir / ".tolvar-tmp-link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / ".tolvar-tmp-folder").c_str(), 0700), 0);
    // Only root can give a file away; for other users this part is left out and the expected count
    // stays the same.
    if (::geteuid() == 0) {
        std::string theirs = dir.write(".tolvar-tmp-theirs", "x");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    // Only the two regular files count. The link, the folder and, under root, the other user's
    // file match the prefix as well, and taking any of them would raise the number.
    EXPECT_EQ(removeFilesWithPrefix(dir.path(), ".tolvar-tmp-"), 2);
    std::string left = shOut("ls -A " + dir.path());
    EXPECT_EQ(left.find(".tolvar-tmp-a1b2c3"), std::string::npos);
    EXPECT_EQ(left.find(".tolvar-tmp-d4e5f6"), std::string::npos);
    for (const char* kept : {"config.json", ".sending-abcdef", ".tolvar-tmp-link", ".tolvar-tmp-folder"})
        EXPECT_NE(left.find(kept), std::string::npos) << kept;
    EXPECT_EQ(readBounded(target, 100).bytes, "keep");
    // Each name starts with the empty string, so this prefix has to be turned down explicitly.
    EXPECT_EQ(removeFilesWithPrefix(dir.path(), ""), 0) << "an empty prefix is never everything";
    EXPECT_EQ(removeFilesWithPrefix(dir / "missing", ".tolvar-tmp-"), 0);
}
