/*
 * Checks how a descriptor becoming ready turns into handler calls on a serial queue. A source is
 * built on a queue and a descriptor, given a handler, then resumed; suspending holds its calls
 * back and cancelling ends them. A last argument of true makes the source own the descriptor and
 * close it, otherwise the test closes it. Most tests use a manual queue, whose handlers run only
 * while the test runs the queue, so they share plain variables without a lock. The last test uses
 * a queue that runs itself, and needs a mutex.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "TempHome.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

using namespace tolvar;

namespace {

// Only EBADF means closed. A number that has been reused by a later open would count as open, so
// ask before opening anything else.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Reads until the descriptor is empty (-1) or at its end (0). It must be non-blocking: otherwise
// the last read would wait for as long as the write end is open.
std::string readAll(int fd) {
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

TEST(FdSource, PipeDataReachesTheHandlerAndAHangUpEndsIt) {
    SerialQueue queue("tolvar.work", SerialQueue::Manual{});
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    std::string got;
    int calls = 0;
    bool cancelled = false;
    FdSource source(queue, p[0], FdSource::readable, true);
    ASSERT_TRUE(source.isValid());
    source.setCancelHandler([&] { cancelled = true; });
    source.setHandler([&](unsigned events) {
        ++calls;
        got += readAll(p[0]);
        // Data can be read away but a hang-up cannot, so the source is cancelled to stop it being
        // reported. Reading comes first, so that bytes sent before the hang-up are kept.
        if (events & FdSource::hangup) source.cancel();
    });
    source.resume();
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);

    ASSERT_EQ(write(p[1], "abc", 3), 3);
    queue.runUntilIdle();
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(calls, 1);  // consumed, so not called again

    ASSERT_EQ(write(p[1], "de", 2), 2);
    // Closed before the queue runs again, so "de" and the hang-up are both waiting when the
    // handler is next called.
    close(p[1]);
    queue.runUntilIdle();
    EXPECT_EQ(got, "abcde");
    EXPECT_TRUE(source.isCancelled());
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(isOpen(p[0])) << "the source owned the read end";
}

TEST(FdSource, SuspendedSourceWaitsAndResumeDeliversWhatCameMeanwhile) {
    SerialQueue queue("tolvar.work", SerialQueue::Manual{});
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    std::string got;
    {
        FdSource source(queue, p[0], FdSource::readable);  // borrowed fd
        source.setHandler([&](unsigned) { got += readAll(p[0]); });
        source.resume();
        // Suspended before the write, so the byte waits in the pipe until the source is resumed.
        source.suspend();
        ASSERT_EQ(write(p[1], "x", 1), 1);
        queue.runUntilIdle();
        EXPECT_EQ(got, "");
        source.resume();
        queue.runUntilIdle();
        EXPECT_EQ(got, "x");
    }
    EXPECT_TRUE(isOpen(p[0])) << "a borrowed fd stays open";
    close(p[0]);
    close(p[1]);
}

TEST(FdSource, InotifyReportsFilesAddedToAWatchedFolder) {
    test::TempDir dir;
    SerialQueue queue("tolvar.brain", SerialQueue::Manual{});
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE), 0);
    std::set<std::string> names;
    int drains = 0;
    FdSource watch(queue, fd, FdSource::readable, true);
    watch.setHandler([&](unsigned) {
        ++drains;
        // The events are read in place through a cast, so the buffer needs their alignment. It
        // must also hold at least one whole event with its name, or the read fails.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* at = buf; at < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(at);
                if (ev->len > 0) names.insert(ev->name);
                // The length includes the zero bytes that pad the name, so the step uses it and
                // not the length of the string.
                at += sizeof(inotify_event) + ev->len;
            }
        }
    });
    watch.resume();
    dir.write("stop.web", "asked from a terminal");
    queue.runUntilIdle();
    EXPECT_EQ(names, (std::set<std::string>{"stop.web"}));
    // One write can raise several events, which may come in one drain or more, so only a minimum
    // is checked.
    EXPECT_GE(drains, 1);

    ASSERT_EQ(unlink((dir / "stop.web").c_str()), 0);
    dir.write("refresh.", "");
    queue.runUntilIdle();
    // Names are only ever added, so "stop.web" is still there after its file is deleted.
    EXPECT_EQ(names, (std::set<std::string>{"stop.web", "refresh."}));
}

TEST(FdSource, PriorityEventsComeThroughForUrgentData) {
    // Urgent TCP data raises the same POLLPRI a memory-pressure trigger does.
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the kernel chose a free port; this reads it back for
    // the client to connect to.
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(peer, 0);

    SerialQueue queue("tolvar.brain", SerialQueue::Manual{});
    unsigned seen = 0;
    int calls = 0;
    FdSource source(queue, peer, FdSource::priority, true);
    source.setHandler([&](unsigned events) {
        ++calls;
        seen |= events;
        char c;
        recv(peer, &c, 1, MSG_OOB);  // take the urgent byte, or the fd stays ready
    });
    source.resume();
    ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
    // The urgent byte may not have arrived on the first turn, so the queue is run until the
    // handler is called, for at most 100 turns.
    for (int i = 0; i < 100 && calls == 0; ++i) queue.runOnce(0.2);
    EXPECT_TRUE(seen & FdSource::priority);
    EXPECT_FALSE(seen & FdSource::readable) << "only priority was asked for";
    queue.runUntilIdle();
    EXPECT_EQ(calls, 1);
    close(client);
    close(server);
}

TEST(FdSource, FdsThatCannotBeWatchedAreInvalidAndAHandlerIsRequired) {
    test::TempDir dir;
    SerialQueue queue("tolvar.work", SerialQueue::Manual{});
    // A regular file has no readiness to wait for, and epoll refuses one.
    int file = open(dir.write("plain", "text").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    FdSource regular(queue, file, FdSource::readable, true);
    EXPECT_FALSE(regular.isValid());
    EXPECT_FALSE(isOpen(file)) << "ownership is kept even when it cannot be watched";
    regular.setHandler([](unsigned) {});
    regular.resume();
    // Setting a handler and resuming are allowed on an invalid source; they just leave the queue
    // nothing to run.
    EXPECT_EQ(queue.runUntilIdle(), 0u);

    FdSource closed(queue, 12345, FdSource::readable);
    EXPECT_FALSE(closed.isValid());

    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    // This source owns the read end, so the test closes only the write end.
    FdSource noHandler(queue, p[0], FdSource::readable, true);
    EXPECT_THROW(noHandler.resume(), std::logic_error);
    EXPECT_FALSE(noHandler.isResumed());
    close(p[1]);
}

TEST(FdSource, DataFromAnotherThreadWakesAQueueThatRunsItself) {
    SerialQueue queue("tolvar.folders");
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    std::mutex m;
    std::condition_variable changed;
    std::string got;
    FdSource source(queue, p[0], FdSource::readable, true);
    source.setHandler([&](unsigned) {
        // Read outside the lock, which is needed only for the string shared with the waiting test.
        std::string more = readAll(p[0]);
        std::lock_guard lock(m);
        got += more;
        changed.notify_all();
    });
    source.resume();
    ASSERT_EQ(write(p[1], "hello", 5), 5);
    std::unique_lock lock(m);
    // The condition is checked before waiting too, so it does not matter if the handler ran first
    // or if the text came in pieces.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return got == "hello"; }));
    lock.unlock();
    source.cancel();
    close(p[1]);
}
