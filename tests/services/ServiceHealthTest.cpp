/*
 * Checks how a ServiceRunner judges a service by asking its local and its public address, and what
 * it then says or restarts. A check goes from checkHealth through a HealthAsker to a fetch on the
 * pool, and the answer comes back on the manual queue, where it changes the runner's status. The
 * tests drive that queue and clock by hand, while the HTTP requests are real ones to servers on
 * this machine. The last two tests leave the runner out and look at the live asker and at
 * WebClient alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ChildProcess.hpp"
#include "FakeServiceProcesses.hpp"
#include "LoopbackServer.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/WebClient.hpp"
#include "platform/dispatch/UtilityPool.hpp"
#include "services/ConnectionLog.hpp"
#include "services/HealthAsker.hpp"
#include "services/LocalHTTP.hpp"
#include "services/ServiceRunner.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Level = ServiceRunner::Level;

namespace {

// A server answering with the statuses given, in turn (the last one from then on).
struct Answering {
    // The handler captures this, so an Answering must stay where it was built. The list needs at
    // least one status, because size() - 1 wraps around on an empty one.
    explicit Answering(std::vector<int> statuses, const std::string& address = "127.0.0.1")
        : statuses_(std::move(statuses)),
          server(
              [this](const std::string&) {
                  // The server may call the handler from a thread of its own, so the position in
                  // the list is read and advanced under the lock.
                  std::lock_guard guard(m_);
                  // With {503, 503, 200} the index runs 0, 1, 2 and then stays at 2, as min(3, 2)
                  // is 2.
                  int status = statuses_[std::min(next_, statuses_.size() - 1)];
                  ++next_;
                  return LoopbackServer::Reply{LoopbackServer::reply(status, "x")};
              },
              address) {}
    std::vector<int> statuses_;
    std::mutex m_;
    std::size_t next_ = 0;
    // Declared last, so it is built after the statuses and the lock its handler uses, and is gone
    // before they are.
    LoopbackServer server;
};

// A runner on a manual brain queue, asking through the real loopback and web clients on a pool
// of its own, noting contacts in a log of its own; every fetch is counted.
class Health : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
    // The tests run what is queued themselves, with runOnce or runUntilIdle, so an answer changes
    // the runner at a point the test chose.
    SerialQueue queue{"tolvar.brain", SerialQueue::Manual{clock}};
    std::shared_ptr<FakeServiceProcesses> processes = std::make_shared<FakeServiceProcesses>(queue, clock);
    UtilityPool pool{2, "test.health"};
    std::string logFile = Paths::connections("helper", Paths::home());
    ConnectionLog log{logFile};
    // Atomic because the fetches that count here run on pool threads while the test reads the
    // number.
    std::atomic<int> loopbackFetches{0};
    std::atomic<int> outsideFetches{0};
    std::vector<std::pair<Level, std::string>> events;

    // The pool goes first and the queue is drained after it, so answers the pool has posted still
    // run while the events, the log and the counters exist. Members are destroyed after this body.
    ~Health() override {
        pool.stop();
        queue.runUntilIdle();
    }

    // The wall time follows the manual clock, starting at 1.7e9 + 1000, and stands still between
    // calls to set. Times can therefore be compared exactly.
    Date now() const { return Date{1.7e9 + clock->now()}; }

    // An empty address means that side has no check. The runner is not started here: a test that
    // counts launches calls start first. Its callbacks capture the fixture, so the runner must not
    // outlive it.
    std::shared_ptr<ServiceRunner> make(const std::string& health, const std::string& pub) {
        Service s("w1", "Web");
        s.command = {"sleep", "1000"};
        s.healthURL = health;
        s.publicURL = pub;
        auto r = ServiceRunner::make(
            s, [this](Level level, const std::string& text) { events.emplace_back(level, text); }, processes->machine(),
            queue, [this] { return now(); });
        // The asker takes, in order, the log, the loopback fetch, the outside fetch, the way to
        // run work and the time. It is replaced before the first check, so the counted fetches are
        // the ones used.
        r->asker = std::make_shared<HealthAsker>(
            log,
            [this](const std::string& url) -> std::optional<int> {
                ++loopbackFetches;
                // The parsed address is used without a test for failure, so this function must be
                // handed nothing that LocalHTTP cannot parse.
                return LocalHTTP::status(*LocalHTTP::parse(url), 5, "Tolvar");
            },
            [this](const std::string& url) {
                ++outsideFetches;
                return WebClient::status(url, 5, "Tolvar");
            },
            [this](std::function<void()> work) { pool.async(std::move(work)); }, [this] { return now(); });
        return r;
    }

    // One round of checks, waiting until the answers expected (of the local check, the outside
    // one) came back on the queue; then half a minute passes.
    void check(ServiceRunner& r, const Config& config, bool local, bool outside) {
        r.checkHealth(config);
        // Taken after asking, yet equal to the time the answers will bear, since the manual clock
        // has not moved. The 30 seconds added at the end of a round keep an earlier answer from
        // passing for this one.
        const Date asked = now();
        auto answered = [&] {
            return (!local || r.status.health.at == asked) && (!outside || r.status.publicHealth.at == asked);
        };
        // The deadline is on the real clock: the manual one stands still here, and the answers
        // come from real threads and sockets.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered() && std::chrono::steady_clock::now() < until) queue.runOnce(0.05);
        // A failed assertion leaves this helper but not the test that called it, and the clock is
        // then not moved on.
        ASSERT_TRUE(answered());
        clock->set(clock->now() + 30);
    }

    // What the checks said at that level (the runner's own start and restart lines left out).
    std::vector<std::string> texts(Level level) const {
        std::vector<std::string> out;
        for (const auto& [l, text] : events)
            if (l == level && !text.starts_with("Started ") && !text.starts_with("Restarting ")) out.push_back(text);
        return out;
    }
};

TEST_F(Health, TheFailureCountRisesWithEachBadAnswerAndResetsOnAGoodOne) {
    Answering local({503, 503, 200});
    auto r = make(local.server.url("/health"), "");
    struct Want {
        bool ok;
        int code;
        int failures;
        std::size_t warnings;
        std::size_t infos;
    };
    // The first 503 gives failure 1 and a warning, the second raises the count to 2 without a new
    // warning, and the 200 sets it back to 0 and adds one info line. Warnings and infos are totals
    // so far, not per round.
    const std::vector<Want> wants{{false, 503, 1, 1, 0}, {false, 503, 2, 1, 0}, {true, 200, 0, 1, 1}};
    for (const auto& want : wants) {
        check(*r, Config{}, true, false);
        EXPECT_EQ(r->status.health.ok, want.ok);
        EXPECT_EQ(r->status.health.code, want.code);
        EXPECT_EQ(r->status.health.failuresInARow, want.failures);
        // A bad status is still an answer, so its duration is kept for the 503 rounds too.
        EXPECT_TRUE(r->status.health.ms);
        EXPECT_TRUE(r->status.health.at);
        EXPECT_EQ(texts(Level::warning).size(), want.warnings);
        EXPECT_EQ(texts(Level::info).size(), want.infos);
    }
    EXPECT_EQ(texts(Level::warning).at(0), "Web isn't answering on this computer (503)");
    EXPECT_EQ(texts(Level::info).at(0), "Web answers again on this computer");
}

TEST_F(Health, ThreeOutsideFailuresWithAGoodLocalCheckRestartOnceAndAFourthDoesNothing) {
    Answering local({200});
    Answering outside({503}, "127.0.0.2");
    ASSERT_TRUE(outside.server.listening());
    auto r = make(local.server.url("/"), outside.server.url("/status"));
    r->start(false);
    ASSERT_EQ(processes->launches.size(), 1u);

    // Rounds 1 and 2 only count, round 3 raises the alert and restarts, and round 4 counts on to 4
    // without either. The restart does not reset the count.
    for (int round = 1; round <= 4; ++round) {
        check(*r, Config{}, true, true);
        EXPECT_EQ(r->status.publicHealth.failuresInARow, round);
        EXPECT_EQ(r->status.publicHealth.code, 503);
    }
    EXPECT_EQ(texts(Level::alert), std::vector<std::string>{"Web can't be reached from outside (503). Restarting it."});
    EXPECT_EQ(processes->launches.size(), 2u);  // exactly one restart
    EXPECT_EQ(outsideFetches, 4);
    EXPECT_EQ(outside.server.requests().size(), 4u);
    EXPECT_NE(outside.server.requests().at(0).find("User-Agent: Tolvar\r\n"), std::string::npos);
    auto rows = log.all();
    // Four contacts with the same host for the same reason make one row with a count of 4, not
    // four rows.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].host, "127.0.0.2");
    EXPECT_EQ(rows[0].why, "Check from outside: Web");
    EXPECT_EQ(rows[0].count, 4);
    EXPECT_TRUE(fileExists(logFile));
}

TEST_F(Health, OutsideFailuresWhileTheLocalCheckFailsRestartNothing) {
    Answering local({500});
    Answering outside({404}, "127.0.0.2");
    auto r = make(local.server.url("/"), outside.server.url("/"));
    r->start(false);
    // The third round raises the alert, but with the local check failing as well there is no
    // restart, so the one launch is that of start.
    for (int round = 1; round <= 3; ++round) check(*r, Config{}, true, true);
    EXPECT_EQ(
        texts(Level::alert),
        std::vector<std::string>{"Web can't be reached, and what it serves isn't answering on this computer either."});
    EXPECT_EQ(processes->launches.size(), 1u);
}

TEST_F(Health, AnOutsideAddressThatAnswersAgainIsSaidAndCountsAfresh) {
    // Three failures give the first alert and a second launch. The 200 resets the count and is
    // reported, and three more failures give the second alert and the third launch.
    Answering outside({503, 503, 503, 200, 503, 503, 503}, "127.0.0.2");
    auto r = make("", outside.server.url("/"));
    r->start(false);
    for (int round = 1; round <= 7; ++round) check(*r, Config{}, false, true);
    EXPECT_EQ(texts(Level::info), std::vector<std::string>{"Web is reachable from outside again"});
    EXPECT_EQ(texts(Level::alert).size(), 2u);  // no health address: restarted after each run of three
    EXPECT_EQ(processes->launches.size(), 3u);
}

// A check from outside that cannot leave this computer (here a name that never looks up, as with no
// network) says nothing of the service: said once, counted as no failure, nothing restarted.
TEST_F(Health, AnOutsideCheckThatCannotLeaveThisComputerIsSaidOnceAndRestartsNothing) {
    Answering local({200});
    auto r = make(local.server.url("/"), "https://docs.tolvar-test.invalid/");
    // Each check asked at once on this thread: its answer is on the queue when checkHealth returns.
    r->asker = std::make_shared<HealthAsker>(
        log,
        [](const std::string& url) -> WebClient::Reply {
            return LocalHTTP::status(*LocalHTTP::parse(url), 5, "Tolvar");
        },
        [this](const std::string& url) {
            ++outsideFetches;
            // ask returns a whole Reply where status gives a bare number. The test rests on that
            // difference: a refused connection equals an empty Reply and is a failure, while a
            // name that cannot be looked up is told apart from it.
            return WebClient::ask(url, 5, "Tolvar");
        },
        [](std::function<void()> work) { work(); }, [this] { return now(); });
    r->start(false);
    for (int round = 1; round <= 4; ++round) {
        r->checkHealth(Config{});
        queue.runUntilIdle();
        clock->set(clock->now() + 30);
    }
    // The silence after the first warning does not mean the checks stop: the address is asked in
    // each of the four rounds.
    EXPECT_EQ(outsideFetches, 4);
    auto warnings = texts(Level::warning);
    ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "" : warnings.back());
    EXPECT_TRUE(warnings[0].starts_with("Couldn't check Web from outside: its name")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(" on this computer, so Tolvar leaves Web as it is")) << warnings[0];
    EXPECT_TRUE(texts(Level::alert).empty());
    EXPECT_EQ(processes->launches.size(), 1u) << "never restarted";
    EXPECT_EQ(r->status.publicHealth.failuresInARow, 0);
    EXPECT_TRUE(r->status.health.ok);
    EXPECT_TRUE(log.all().empty()) << "a check that never left contacted nobody";

    // A name that looks up but answers badly is still a failure of the address.
    EXPECT_EQ(WebClient::ask("http://127.0.0.2:1/", 5, "Tolvar"), WebClient::Reply{});
}

TEST_F(Health, OfflineNothingOutsideIsAskedOrNotedWhileLoopbackStillIs) {
    Answering local({200});
    Answering outside({200}, "127.0.0.2");
    auto r = make(local.server.url("/"), outside.server.url("/"));
    // A failure is put in beforehand, so that finding an empty Check afterwards shows it was
    // cleared and not merely left at its default.
    r->status.publicHealth = Check{}.after(false, 503, 12, now());
    Config offline;
    offline.privacy.offline = true;
    // The outside answer is not waited for, because offline none will come.
    check(*r, offline, true, false);
    EXPECT_EQ(outsideFetches, 0);
    EXPECT_TRUE(outside.server.requests().empty());
    EXPECT_EQ(r->status.publicHealth, Check{});  // as if it never ran
    EXPECT_EQ(loopbackFetches, 1);
    EXPECT_TRUE(r->status.health.ok);
    EXPECT_TRUE(log.all().empty());
    // The log's file is not made until there is a contact to write.
    EXPECT_FALSE(fileExists(logFile));
}

TEST_F(Health, AddressesThatAreNotHttpFailWithoutARequest) {
    // A real listener stands behind the gopher address, so a request sent in spite of the scheme
    // would show up in requests().
    Answering outside({200}, "127.0.0.2");
    const std::string port = std::to_string(outside.server.port());
    for (const std::string& address :
         std::vector<std::string>{"file:///etc/passwd", "gopher://127.0.0.2:" + port + "/", "ftp://example.com/",
                                  "http:///nohost", "not a url", "https://"}) {
        // A new runner for each address starts its count at 0, so one failure is expected each
        // time and not a growing number.
        auto r = make("", address);
        r->checkHealth(Config{});  // answered at once, on the queue
        queue.runUntilIdle();
        EXPECT_FALSE(r->status.publicHealth.ok) << address;
        // Nothing was asked, so there is neither a status nor a duration, unlike a 503, which has
        // both.
        EXPECT_EQ(r->status.publicHealth.code, std::nullopt) << address;
        EXPECT_EQ(r->status.publicHealth.ms, std::nullopt) << address;
        EXPECT_EQ(r->status.publicHealth.failuresInARow, 1) << address;
    }
    EXPECT_EQ(outsideFetches, 0);
    EXPECT_EQ(loopbackFetches, 0);
    EXPECT_TRUE(outside.server.requests().empty());
    EXPECT_TRUE(log.all().empty());
}

TEST_F(Health, ADisabledServiceIsNotChecked) {
    Answering local({503});
    auto r = make(local.server.url("/"), "");
    // The service is changed on a copy; the runner learns of it through update.
    Service off = r->service();
    off.enabled = false;
    r->update(off);
    r->checkHealth(Config{});
    // Pool first, then queue: an answer the pool had posted would still be picked up by the drain
    // that follows, and the counters would show it.
    pool.stop();
    queue.runUntilIdle();
    EXPECT_EQ(loopbackFetches, 0);
    EXPECT_EQ(r->status.health, Check{});
}

TEST_F(Health, NoCheckStartsWhileAnAnswerIsStillToCome) {
    // Neither address is contacted, since the fetches below answer 200 on their own.
    auto r = make("http://127.0.0.1:9/health", "https://example.com/");
    std::vector<std::function<void()>> held;  // checks asked and not yet run
    auto good = [](const std::string&) -> std::optional<int> { return 200; };
    r->asker = std::make_shared<HealthAsker>(
        log, good, good, [&](std::function<void()> work) { held.push_back(std::move(work)); },
        [this] { return now(); });
    // The first round puts two checks in held, one per address; the second and third add none
    // while those are unanswered.
    for (int i = 0; i < 3; ++i) {
        r->checkHealth(Config{});
        queue.runUntilIdle();
    }
    ASSERT_EQ(held.size(), 2u) << "each address asked once, however often the round comes";
    // One answer alone does not open the next round: the size stays at 2 until held[1] has run as
    // well, and the round after that brings it to 4.
    held[0]();
    queue.runUntilIdle();
    r->checkHealth(Config{});
    queue.runUntilIdle();
    ASSERT_EQ(held.size(), 2u) << "one answer is still to come";
    held[1]();
    queue.runUntilIdle();
    EXPECT_TRUE(r->status.health.ok);
    EXPECT_TRUE(r->status.publicHealth.ok);
    r->checkHealth(Config{});
    queue.runUntilIdle();
    EXPECT_EQ(held.size(), 4u) << "asked again once both answered";
}

// Checks of addresses that keep silent wait on threads of their own: the shared pool's other work
// (a container stop among it) runs while they wait.
TEST(HealthAsker, LiveChecksNeverHoldBackTheSharedPool) {
    TempHome home;
    std::atomic<bool> release{false};
    // The handler withholds its reply until release is set. The limit of 60 seconds lets the
    // server's handlers end even when the test fails before that.
    LoopbackServer silent([&](const std::string&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return LoopbackServer::Reply{LoopbackServer::reply(200, "x")};
    });
    ASSERT_TRUE(silent.listening());
    // One more than the shared pool has threads: if the checks waited on that pool, they would
    // take every thread and the work queued below could not start.
    const int asks = UtilityPool::shared().threadCount() + 1;
    std::atomic<int> answers{0};
    for (int i = 0; i < asks; ++i)
        HealthAsker::live()->ask(silent.url("/health"), "test", [&](HealthAsker::Answer) { ++answers; });
    // -1 means the pool's work has not run. It then stores how many checks had answered by that
    // moment, and 0 proves it did not have to wait for one.
    std::atomic<int> answersBefore{-1};
    UtilityPool::shared().async([&] { answersBefore = answers.load(); });
    EXPECT_TRUE(waitFor([&] { return answersBefore >= 0; }, 60));
    release = true;
    // The callbacks write to answers, a local of this test, so the test waits for them before it
    // returns.
    EXPECT_TRUE(waitFor([&] { return answers == asks; }, 60));
    EXPECT_EQ(answersBefore, 0) << "other work ran while every check still waited";
}

TEST(WebClient, GivesTheStatusOfTheLastResponseAndRefusesOtherSchemes) {
    LoopbackServer target([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(204, "")}; },
                          "127.0.0.2");
    // Captures target by reference, so target is declared first and outlives it. The expected 204
    // is the status at the end of the redirect, not the 302 on the way.
    LoopbackServer hop(
        [&](const std::string&) {
            return LoopbackServer::Reply{LoopbackServer::reply(302, "", {"Location: " + target.url("/end")})};
        },
        "127.0.0.2");
    LoopbackServer toFile(
        [](const std::string&) {
            return LoopbackServer::Reply{LoopbackServer::reply(302, "", {"Location: file:///etc/passwd"})};
        },
        "127.0.0.2");
    EXPECT_EQ(WebClient::status(hop.url("/start"), 5, "Tolvar"), 204);
    // A redirect cannot lead to a scheme that is refused when asked directly: the result is empty,
    // not 302 and not the file.
    EXPECT_EQ(WebClient::status(toFile.url("/"), 5, "Tolvar"), std::nullopt);
    EXPECT_EQ(WebClient::status("file:///etc/passwd", 5, "Tolvar"), std::nullopt);
    EXPECT_EQ(WebClient::status("http://127.0.0.2:1/", 5, "Tolvar"), std::nullopt);  // refused
}

}  // namespace
