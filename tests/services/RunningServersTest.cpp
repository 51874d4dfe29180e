/*
 * Checks how RunningServers finds the programs that listen on TCP ports, and the helpers around
 * that: quoting a command for a shell, walking a process tree, listing a process's ports and
 * suggesting a name. The quoting, the naming and one tree test work on fixed values, while the
 * others use live sockets and child processes. Listener opens real sockets in the test process, so
 * the test finds itself among the servers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "sampling/ProcessFacts.hpp"
#include "services/RunningServers.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Args = std::vector<std::string>;
using Pids = std::vector<std::int32_t>;

namespace {

// A TCP socket of this process, listening on a port the system picks (or the one given).
class Listener {
public:
    // Nothing is thrown on failure; the outcome is kept in ok_ and a test asks ok() before it
    // trusts port(). With port 0 the kernel picks a free one.
    explicit Listener(int family = AF_INET, int port = 0) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Keeps the socket to IPv6 alone, so it can listen on a port number that an IPv4 listener
        // already has, whatever the system's default for dual-stack sockets.
        if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // Large enough and rightly aligned for both address families; len tells the calls below
        // how much of it is in use.
        sockaddr_storage addr{};
        socklen_t len;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof(sockaddr_in);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof(sockaddr_in6);
        }
        // The order matters: getsockname runs once bind and listen succeeded, and writes the port
        // the kernel picked over the 0 in addr. After a failure addr still holds the port asked
        // for, which is then what port_ gets.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace

TEST(ShellLine, QuotesWhatMeansSomethingToAShell) {
    struct Case {
        Args arguments;
        const char* want;
    };
    // A quote inside quotes has to close them, add an escaped quote and open them again, so it's
    // becomes 'it'\''s'. An empty argument needs '' or it would vanish from the line. Letters
    // outside ASCII and signs such as = : , @ % stay bare.
    for (const auto& [arguments, want] : {
             Case{{}, ""},
             Case{{"npm", "run", "dev"}, "npm run dev"},
             Case{{"echo", "it's"}, "echo 'it'\\''s'"},
             Case{{"ls", ""}, "ls ''"},
             Case{{"~/src"}, "'~/src'"},
             Case{{"--port=8080"}, "--port=8080"},
             Case{{"a b"}, "'a b'"},
             Case{{"a\tb"}, "'a\tb'"},
             Case{{"a\nb"}, "'a\nb'"},
             Case{{"\x7f"}, "'\x7f'"},
             Case{{"$HOME", "`x`", "a;b", "a|b", "a&b", "*", "?", "!", "#", "(x)", "[x]", "{x}", "<", ">", "\\", "\""},
                  "'$HOME' '`x`' 'a;b' 'a|b' 'a&b' '*' '?' '!' '#' '(x)' '[x]' '{x}' '<' '>' '\\' '\"'"},
             Case{{"caf\u00e9", "a=b", "x.y/z:1,2@%+-_"}, "caf\u00e9 a=b x.y/z:1,2@%+-_"},
         })
        EXPECT_EQ(RunningServers::shellLine(arguments), want);
}

TEST(Descendants, DepthFirstLastChildFirstWithoutTheProcessItself) {
    // (pid, parent) in the kernel's order.
    std::vector<std::pair<std::int32_t, std::int32_t>> table{{1, 0},   {10, 1},  {11, 10}, {12, 10},
                                                             {13, 11}, {14, 12}, {15, 1},  {16, 13}};
    // The children of 10 are 11 and 12. The last goes first: 12, then its child 14, and after that
    // branch 11, 13 and 16.
    EXPECT_EQ(RunningServers::descendants(10, table), (Pids{12, 14, 11, 13, 16}));
    EXPECT_EQ(RunningServers::descendants(14, table), Pids{});
    EXPECT_EQ(RunningServers::descendants(1, table), Pids{});  // parents 0 and 1 own nothing
    EXPECT_EQ(RunningServers::descendants(99, table), Pids{});
}

TEST(Descendants, OfALiveProcessTree) {
    // The wait keeps the shell alive as the parent of both sleeps; without it the shell would end
    // and they would get another parent.
    ChildProcess shell({"/bin/sh", "-c", "sleep 30 & sleep 30 & wait"});
    // The shell forks some time after it was started, so the tree is polled for up to 5 seconds
    // until both children are there.
    ASSERT_TRUE(waitFor([&] { return RunningServers::descendants(shell.pid()).size() == 2; }, 5));
    auto children = RunningServers::descendants(shell.pid());
    for (auto pid : children) EXPECT_EQ(parentPid(pid), shell.pid());
    // The test's own grandchildren go with it, not 30 s later.
    for (auto pid : children) ::kill(pid, SIGKILL);
}

TEST(ListeningPorts, DistinctAscendingTcpListenersOnly) {
    Listener v4;
    ASSERT_TRUE(v4.ok());
    // Whether this one could listen is not asserted, since the expected list is the same on a
    // machine without IPv6.
    Listener v6(AF_INET6, v4.port());  // the same port over IPv6 is listed once
    Listener other;
    ASSERT_TRUE(other.ok());
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // not a listener
    auto ports = RunningServers::listeningPorts(getpid());
    std::vector<int> want{v4.port(), other.port()};
    // The kernel hands out ports in no fixed order, so the expected ones are sorted to match the
    // ascending result.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ports, want);
    ::close(udp);

    ChildProcess quiet({"/bin/sleep", "30"});
    EXPECT_EQ(RunningServers::listeningPorts(quiet.pid()), std::vector<int>{});
}

TEST(FindServers, ThisProcessListeningIsFoundUnlessLeftOutOrSkipped) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    // The pointer leads into the vector passed in, which must outlive it. That is why the first
    // result is kept in found, while the later calls on temporaries only ask for null.
    auto mine = [&](const std::vector<RunningServer>& servers) -> const RunningServer* {
        for (const auto& s : servers)
            if (s.pid == getpid()) return &s;
        return nullptr;
    };
    auto found = RunningServers::find({}, RunningServers::skip());
    const RunningServer* me = mine(found);
    ASSERT_TRUE(me);
    EXPECT_NE(std::find(me->ports.begin(), me->ports.end(), listener.port()), me->ports.end());
    EXPECT_EQ(me->command, commandLine(getpid()));
    EXPECT_EQ(me->name, programName(getpid()));
    // Servers come ordered by the first of their ports; equal ones are allowed, as two programs
    // can share a port number on different addresses.
    for (size_t i = 1; i < found.size(); ++i) EXPECT_LE(found[i - 1].ports.front(), found[i].ports.front());

    // The first argument leaves processes out by pid, the second by program name; either alone is
    // enough to hide this process.
    EXPECT_FALSE(mine(RunningServers::find({getpid()}, {})));
    EXPECT_FALSE(mine(RunningServers::find({}, {me->name})));
}

TEST(SuggestedName, FolderAndNameUnlessTheFolderSaysNothing) {
    RunningServer s{1, "node", {3000}, {"node"}, std::string("/Users/me/code/shop")};
    EXPECT_EQ(s.suggestedName("/Users/me"), "shop (node)");
    for (const char* folder : {"/", "/Users/me"}) {
        // Neither the root nor the home folder itself tells one project from another, so the
        // program's name stands alone, as it does without a folder.
        s.directory = folder;
        EXPECT_EQ(s.suggestedName("/Users/me"), "node");
    }
    s.directory.reset();
    EXPECT_EQ(s.suggestedName("/Users/me"), "node");
    const auto& skip = RunningServers::skip();
    const auto& system = RunningServers::systemOnly();
    // This walks as many entries as systemOnly has, so skip must begin with those same names in
    // the same order and be at least as long.
    EXPECT_TRUE(std::equal(system.begin(), system.end(), skip.begin()));
    EXPECT_NE(std::find(skip.begin(), skip.end(), "postgres"), skip.end());
}
