#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "ChildProcess.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "platform/FileStatus.hpp"
#include "relief/Notices.hpp"
#include "services/RunningServers.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A user of each test's own: a helper that may stop or slow programs runs as it, so it can only ever
// act on the test's own programs, whatever else runs beside the test (other tests included).
std::string testUser;

bool canRunAsTestUser();

// Picks the test's user; false when the test cannot run as one.
bool runAsUser(const char* uid) {
    testUser = uid;
    return canRunAsTestUser();
}

bool canRunAsTestUser() { return geteuid() == 0 && isExecutableFile("/usr/bin/setpriv"); }

std::vector<std::string> asTestUser(std::vector<std::string> argv) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + testUser, "--regid=" + testUser,
                                     "--clear-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The process's parent, from /proc.
std::optional<pid_t> parentOf(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) != 1) return std::nullopt;
    return parent;
}

// A fake coding session in a temp folder: a program whose path names it Claude Code, running a
// script that starts a dev server holding a quarter of a GB, listening on a loopback port, and
// ends once told to. The server is then left behind, as the test's own (a subreaper) to reap.
// The server says when it listens, however long that takes on a loaded machine.
class FinishedSession {
public:
    explicit FinishedSession(const TempDir& dir) : dir_(dir) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        EXPECT_EQ(sh("mkdir -p '" + dir / "bin" + "' && cp /bin/sh '" + dir / "bin/claude" + "'"), 0);
        dir.write("session.sh",
                  "/usr/bin/perl -MIO::Socket::INET -e '$x = \"a\" x 260000000; "
                  "$s = IO::Socket::INET->new(Listen => 5, LocalAddr => \"127.0.0.1\", LocalPort => 0) or die; "
                  "open(my $f, \">\", \"" +
                      dir / "listening" +
                      "\") and close($f); sleep 600' &\n"
                      "echo $! > '" +
                      dir / "server.pid" +
                      "'\n"
                      "while [ ! -e '" +
                      dir / "end" + "' ]; do sleep 0.2; done\n");
        EXPECT_EQ(sh("chown -R " + testUser + ":" + testUser + " '" + dir.path() + "'"), 0);
        session_ = std::make_unique<ChildProcess>(asTestUser({dir / "bin/claude", dir / "session.sh"}));
        EXPECT_TRUE(waitFor([&] { return fileExists(dir / "listening") && !slurp(dir / "server.pid").empty(); }, 20));
        server_ = std::stoi(slurp(dir / "server.pid"));
        // Settled before any helper looks: a program is judged by what it is when first seen.
        EXPECT_EQ(RunningServers::listeningPorts(server_).size(), 1u);
    }
    ~FinishedSession() {
        end();
        if (::kill(server_, 0) == 0 && parentOf(server_) == ::getpid()) ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
    }
    pid_t server() const { return server_; }
    void end() {
        std::ofstream(dir_ / "end").close();
        session_->waitExit(patience);
    }
    // The left-behind server has ended (and is reaped).
    bool serverEnded() { return ::waitpid(server_, nullptr, WNOHANG) == server_; }

private:
    const TempDir& dir_;
    std::unique_ptr<ChildProcess> session_;
    pid_t server_ = -1;
};

// The helper of the temp home as the test's user, from its own copy of the program.
class HelperAsTestUser {
public:
    HelperAsTestUser(const TempDir& home, std::map<std::string, std::string> env = {}) : home_(home) {
        EXPECT_EQ(sh("cp '" + std::string(TOLVAR_BINARY) + "' '" + home / "tolvar" + "' && chown -R " + testUser + ":" +
                     testUser + " '" + home.path() + "'"),
                  0);
        env.emplace("TOLVAR_HOME", home.path());
        env.emplace("HOME", home.path());
        env.emplace("TOLVAR_NO_MENU", "1");
        child_ = std::make_unique<ChildProcess>(asTestUser({home / "tolvar"}), env, home / "out.txt", home / "err.txt");
        EXPECT_TRUE(waitFor([&] { return logged("Tolvar started"); }, 20)) << slurp(home / "err.txt");
    }
    ~HelperAsTestUser() {
        child_->signal(SIGTERM);
        EXPECT_EQ(child_->waitExit(patience), 0);
    }
    std::string events() const { return slurp(home_ / "logs/events.log"); }
    bool logged(const std::string& text) const { return events().find(text) != std::string::npos; }

private:
    const TempDir& home_;
    std::unique_ptr<ChildProcess> child_;
};

std::optional<Status> statusOf(const TempDir& home) { return Status::load(home / "status.json"); }

bool listsLeftover(const TempDir& home, pid_t pid, bool ended) {
    auto status = statusOf(home);
    if (!status) return false;
    for (const auto& row : status->leftovers)
        if (row.pid == pid && row.sessionEnded == ended) return true;
    return false;
}

}  // namespace

TEST(ReliefSteps, TheLeftoverOfAFinishedSessionIsStoppedWithCleanUpOn) {
    if (!runAsUser("54331")) GTEST_SKIP() << "needs root and setpriv to run the helper as a user of the test's own";
    TempDir home;
    Config config = quietConfig();
    config.cleanup.enabled = true;
    config.cleanup.afterMinutes = 0.05;  // 3 s of quiet
    config.alerts.warnBeforeStopMinutes = 0;
    ASSERT_TRUE(config.save(home / "config.json"));
    FinishedSession session(home);
    HelperAsTestUser helper(home);
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return listsLeftover(home, session.server(), false); }, 40))
        << "seen while its session runs";
    EXPECT_TRUE(::kill(session.server(), 0) == 0) << "never stopped while its session runs";

    session.end();
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            return helper.logged(
                "Tidied up after a finished Claude Code session: "
                "stopped perl");
        },
        60))
        << helper.events();
    EXPECT_TRUE(waitFor([&] { return session.serverEnded(); }, 5));
    EXPECT_EQ(count(helper.events(), "To keep something running for good, add it to config.json: services."), 1u);
    auto notices = Notices::load(home / "STOPPED-BY-TOLVAR.md");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].what, "perl");
    EXPECT_EQ(notices[0].why, "left running after its Claude Code session ended (idle 0 min)");
}

TEST(ReliefSteps, TheLeftoverOfAFinishedSessionIsPointedOutOnceWithCleanUpOff) {
    if (!runAsUser("54332")) GTEST_SKIP() << "needs root and setpriv to run the helper as a user of the test's own";
    TempDir home;
    Config config = quietConfig();
    config.cleanup.afterMinutes = 0.05;
    ASSERT_TRUE(config.save(home / "config.json"));
    FinishedSession session(home);
    HelperAsTestUser helper(home);
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return listsLeftover(home, session.server(), false); }, 40));
    session.end();
    const std::string told = "A finished Claude Code session left perl running";
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return helper.logged(told); }, 60))
        << helper.events();
    // Another reading: still a leftover, not told again, not stopped.
    auto wakeups = statusOf(home)->wakeups.value_or(0);
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            auto status = statusOf(home);
            return status && status->wakeups.value_or(0) >= wakeups + 6 && listsLeftover(home, session.server(), true);
        },
        60));
    EXPECT_EQ(count(helper.events(), told), 1u);
    EXPECT_EQ(::kill(session.server(), 0), 0);
}

// An app (a program a desktop entry starts) stopped by the test answers no more: reported with the
// Part's alert, then as responding again once it goes on; with the watch off, nothing is listed.
TEST(ReliefSteps, AStoppedAppIsReportedAsHungAndAgainWhenItGoesOn) {
    if (!runAsUser("54333")) GTEST_SKIP() << "needs root and setpriv to run the helper as a user of the test's own";
    TempDir home;
    Config config = quietConfig();
    config.freeze.watchHangs = true;
    config.freeze.hangSeconds = 1;
    ASSERT_TRUE(config.save(home / "config.json"));
    ASSERT_EQ(sh("mkdir -p '" + home / "apps" + "' && cp /bin/sleep '" + home / "apps/fakeapp" + "'"), 0);
    home.write(".local/share/applications/fakeapp.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake App\nExec=" + home / "apps/fakeapp" + " 600\n");
    // The helper's user's own app: only its own programs are known to it for what they are.
    ASSERT_EQ(sh("chown -R " + testUser + ":" + testUser + " '" + home.path() + "'"), 0);
    ChildProcess app(asTestUser({home / "apps/fakeapp", "600"}));
    HelperAsTestUser helper(home, {{"XDG_DATA_HOME", home / ".local/share"}});

    // Its first check finds it answering.
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            auto status = statusOf(home);
            return status && status->hangWatch == HangWatch::on;
        },
        30));
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return statusOf(home)->wakeups.value_or(0) >= 3; }, 30));
    app.signal(SIGSTOP);
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return helper.logged("fakeapp isn't responding (1 s)."); }, 90))
        << helper.events();
    EXPECT_TRUE(helper.logged("Give it a minute; if it doesn't come back, force quit it from Tolvar"));
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            auto status = statusOf(home);
            return status && status->hung.size() == 1 && status->hung[0].program.pid == app.pid();
        },
        20));

    app.signal(SIGCONT);
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return helper.logged("fakeapp is responding again"); }, 30));
    EXPECT_EQ(count(helper.events(), "isn't responding"), 1u);

    app.signal(SIGSTOP);
    config.freeze.watchHangs = false;
    ASSERT_TRUE(config.save(home / "config.json"));
    ASSERT_EQ(sh(std::string("chown ") + testUser + ":" + testUser + " '" + home / "config.json" + "'"), 0);
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            auto status = statusOf(home);
            return status && status->hangWatch == HangWatch::off && status->hung.empty();
        },
        30));
    app.signal(SIGCONT);
}

// A loopback server that answers as the local AI server (Ollama's interface) with two idle big
// models: the one Ollama would drop first is unloaded once, with a notice and one alert.
TEST(ReliefSteps, OfTwoIdleBigModelsInTheLocalAIServerOneIsUnloaded) {
    // Run as a user of its own, the helper asks no other server than the test's.
    if (!runAsUser("54334")) GTEST_SKIP() << "needs root and setpriv to run the helper as a user of the test's own";
    TempDir home;
    Config config = quietConfig();
    config.bigAI.enabled = true;
    config.bigAI.unloadIdleOllama = true;
    ASSERT_TRUE(config.save(home / "config.json"));
    // The server's program is named as Ollama's, and runs with "serve" as Ollama does.
    ASSERT_EQ(sh("mkdir -p '" + home / "bin" + "' && cp /usr/bin/perl '" + home / "bin/ollama" + "'"), 0);
    home.write("server.pl", R"PERL(
use IO::Socket::INET;
my $s = IO::Socket::INET->new(Listen => 5, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 1) or die;
my %loaded = ("llama3:70b" => [40, "2030-01-01T10:00:00Z"], "qwen:32b" => [20, "2030-01-01T12:00:00Z"]);
open(my $log, ">>", $ARGV[1]) or die;
$log->autoflush(1);
while (my $c = $s->accept) {
    my $head = "";
    while (my $line = <$c>) { $head .= $line; last if $line eq "\r\n"; }
    my ($length) = $head =~ /Content-Length:\s*(\d+)/i;
    my $body = "";
    read($c, $body, $length) if $length;
    my $reply = "{}";
    if ($head =~ m{^GET /api/ps}) {
        $reply = '{"models":[' . join(",", map { sprintf('{"name":"%s","size":%.0f,"expires_at":"%s"}', $_,
                 $loaded{$_}[0] * 1073741824, $loaded{$_}[1]) } sort keys %loaded) . ']}';
    } elsif ($head =~ m{^POST /api/generate}) {
        my ($model) = $body =~ /"model":"([^"]+)"/;
        print $log "unload $model\n";
        delete $loaded{$model};
    }
    print $c "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " . length($reply) .
             "\r\nConnection: close\r\n\r\n" . $reply;
    close $c;
}
)PERL");
    ASSERT_EQ(sh("chown -R " + testUser + ":" + testUser + " '" + home.path() + "'"), 0);
    ChildProcess server(asTestUser({home / "bin/ollama", home / "server.pl", "serve", home / "asked.txt"}));
    ASSERT_TRUE(waitFor([&] { return RunningServers::listeningPorts(server.pid()).size() == 1; }, 20));
    HelperAsTestUser helper(home);

    // Quiet for 55 s makes it idle; the check runs every 30 s.
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return helper.logged("Tolvar unloaded llama3:70b from Ollama"); }, 120))
        << helper.events();
    EXPECT_EQ(slurp(home / "asked.txt"), "unload llama3:70b\n") << helper.events();
    auto notices = Notices::load(home / "STOPPED-BY-TOLVAR.md");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "llama3:70b in Ollama (40.0 GB)");
    EXPECT_EQ(count(helper.events(), "Tolvar unloaded"), 1u);
}
