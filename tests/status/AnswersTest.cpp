/*
 * Checks the sentences the command line tool answers with, and its exchange with the helper
 * process through files. The sentences are plain functions of a status record, so their tests edit
 * a calm record and compare the whole text. The waiting tests save a record in a temporary home,
 * run the answers on a fake clock, and let a callback in each sleep play the helper: it looks at
 * the request files, takes them or writes a newer record. A record counts only while the helper's
 * lock is held, which the fixture does. The answers that act first get a current record, leaving a
 * refresh request if it is ageing, and only then leave their own request.
 */
#include "status/Answers.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/HelperLock.hpp"
#include "status/Status.hpp"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// Records, events and clocks are all placed relative to this moment, so ages in the tables are
// exact.
const Date t0{1714566896};

// The pid is made from the length of the name, so names of equal length share one. Tests that need
// distinct pids must set them.
Program program(const std::string& name, double cpu = 0, double gb = 1) {
    Program p;
    p.pid = 100 + static_cast<std::int32_t>(name.size());
    p.name = name;
    p.cpuPercent = cpu;
    p.gb = gb;
    return p;
}

// The second argument is how long the app has not responded, which the explanation prints in whole
// seconds.
HungApp hung(const std::string& name, double seconds) { return HungApp{program(name), seconds}; }

ToolUsage tool(const std::string& name, double gb) {
    ToolUsage t;
    t.name = name;
    t.gb = gb;
    return t;
}

// A calm machine: 12 % CPU, normal pressure, 0.4 GB of swap, nominal heat.
Status calm() {
    // Pressure and heat keep their default values; the calm case shows that they read as "memory
    // OK" and "running cool".
    Status s(t0);
    s.system.cpuPercent = 12.3;
    s.system.swapUsedGB = 0.4;
    return s;
}

// The edit is applied to a new calm record for each case, so a case states only what differs from
// calm and cannot affect the next.
struct TextCase {
    std::string name;
    std::function<void(Status&)> edit;
    std::string expected;
};

// ---- summary ------------------------------------------------------------------------------------

TEST(AnswersSummary, SaysHowTheMachineIsDoing) {
    // The order is fixed: hung apps, freeze risk, the numbers, then slowed programs. "Doing fine"
    // needs no hung app and no risk, but heat alone does not remove it. Fair heat still reads as
    // cool, while serious and critical read as hot.
    const std::vector<TextCase> cases = {
        {"calm", [](Status&) {}, "Your computer is doing fine. CPU 12%, memory OK, swap 0.4 GB, running cool."},
        {"hung app, no risk: no fine sentence", [](Status& s) { s.hung = {hung("Editor", 12)}; },
         "Editor isn't responding. CPU 12%, memory OK, swap 0.4 GB, running cool."},
        {"two hung apps named together, risk high, hot",
         [](Status& s) {
             // The summary names all hung apps, joined by "and", unlike the explanation further
             // down, which names only the first.
             s.hung = {hung("Editor", 12), hung("Browser", 40)};
             s.freezeRisk = FreezeRisk::high;
             s.system.memoryPressure = MemoryPressure::critical;
             s.system.thermal = Thermal::serious;
             // Rounded to one decimal, so 7.96 is shown as 8.0 GB.
             s.system.swapUsedGB = 7.96;
         },
         "Editor and Browser isn't responding. Your computer is close to freezing: memory is nearly full. "
         "CPU 12%, memory critical, swap 8.0 GB, running hot."},
        {"early risk with slowed and calmed programs, a name in both lists kept twice",
         [](Status& s) {
             s.freezeRisk = FreezeRisk::early;
             s.system.memoryPressure = MemoryPressure::warning;
             s.system.cpuPercent = 99.6;
             // The two lists are joined one after the other without removing repeats: webpack
             // stands in both and is printed twice.
             s.slowedNow = {program("webpack"), program("node")};
             s.calmed = {program("webpack")};
         },
         "Memory is filling up; Tolvar is keeping an eye on it. CPU 100%, memory warning, swap 0.4 GB, running cool. "
         "Slowed down for now: webpack, node, webpack."},
        {"only calmed programs", [](Status& s) { s.calmed = {program("cc1plus")}; },
         "Your computer is doing fine. CPU 12%, memory OK, swap 0.4 GB, running cool. Slowed down for now: cc1plus."},
        {"fair is still cool, critical is hot", [](Status& s) { s.system.thermal = Thermal::fair; },
         "Your computer is doing fine. CPU 12%, memory OK, swap 0.4 GB, running cool."},
        {"critical heat", [](Status& s) { s.system.thermal = Thermal::critical; },
         "Your computer is doing fine. CPU 12%, memory OK, swap 0.4 GB, running hot."},
        {"names from other programs cannot break the line or steer the terminal",
         [](Status& s) {
             // Each control character becomes one blank, so the newline and the escape give two,
             // and what followed the escape stays as harmless letters. The two bytes \xc2\x9b are
             // a single control character in UTF-8 and give one blank, not two.
             s.hung = {hung("Evil\n\x1b[2JApp", 3)};
             s.slowedNow = {program("tab\there\xc2\x9b")};
         },
         "Evil  [2JApp isn't responding. CPU 12%, memory OK, swap 0.4 GB, running cool. Slowed down for now: tab here "
         "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = calm();
        c.edit(s);
        EXPECT_EQ(Answers::summary(s), c.expected);
    }
}

// ---- why ------------------------------------------------------------------------------------------

TEST(AnswersWhy, ExplainsWhatSlowsTheMachine) {
    // Each cause adds its own sentence, in the order hung app, busy programs, memory, heat, swap;
    // the fixed "Nothing is slowing" answer is left for when there is none. The pressure word for
    // a normal state is "normal" here, where the summary says "OK". In the last case the carriage
    // return, newline and delete character each become a blank.
    const std::vector<TextCase> cases = {
        {"nothing", [](Status&) {}, "Nothing is slowing your computer down right now."},
        {"early risk alone: the swap sentence with the explanation's pressure word",
         [](Status& s) { s.freezeRisk = FreezeRisk::early; }, "Swap is 0.4 GB and memory pressure is normal."},
        {"only the first hung app, with its seconds",
         [](Status& s) {
             // 12.4 seconds are shown as 12, and the second app is left out although it has hung
             // for longer.
             s.hung = {hung("Editor", 12.4), hung("Browser", 40)};
         },
         "Editor isn't responding (12 seconds)."},
        {"busy programs: 20 % counts, 19.9 % does not, two at most",
         [](Status& s) {
             // The list is read in its own order and not sorted: a and c are the first two at 20 %
             // or more, so d is dropped even at 90 %.
             s.topCPU = {program("a", 50), program("b", 19.9), program("c", 20), program("d", 90)};
         },
         "Busiest: a at 50% and c at 20%."},
        {"memory: the first three tools",
         [](Status& s) {
             // The first three tools are taken as they stand, so Ollama stays third with the
             // largest size. 2.26 is rounded to 2.3.
             s.tools = {tool("Claude Code", 3.04), tool("Chrome", 2.26), tool("Ollama", 6.0), tool("VS Code", 1)};
         },
         "Most memory: Claude Code 3.0 GB, Chrome 2.3 GB, Ollama 6.0 GB."},
        {"everything, in order",
         [](Status& s) {
             s.hung = {hung("Editor", 30)};
             s.topCPU = {program("clang", 180.4)};
             s.tools = {tool("Chrome", 2.26)};
             s.system.thermal = Thermal::critical;
             s.freezeRisk = FreezeRisk::high;
             s.system.memoryPressure = MemoryPressure::critical;
             // 9.25 lies exactly halfway between two decimals and is printed as 9.2, not 9.3,
             // since the tie goes to the even digit.
             s.system.swapUsedGB = 9.25;
         },
         "Editor isn't responding (30 seconds). Busiest: clang at 180%. Most memory: Chrome 2.3 GB. "
         "The computer is hot, so the system is slowing it down. Swap is 9.2 GB and memory pressure is critical."},
        {"hot alone", [](Status& s) { s.system.thermal = Thermal::serious; },
         "The computer is hot, so the system is slowing it down."},
        {"warning pressure word",
         [](Status& s) {
             s.freezeRisk = FreezeRisk::early;
             s.system.memoryPressure = MemoryPressure::warning;
         },
         "Swap is 0.4 GB and memory pressure is warning."},
        {"outside names cleaned", [](Status& s) { s.topCPU = {program("x\r\ny\x7f", 40)}; }, "Busiest: x  y  at 40%."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = calm();
        c.edit(s);
        EXPECT_EQ(Answers::why(s), c.expected);
    }
}

// ---- waiting for the helper ----------------------------------------------------------------------

// A clock that only moves when the answers sleep; each sleep may play the helper.
struct FakeClock {
    explicit FakeClock(Date start) : now(start) {}

    Date now;
    int sleeps = 0;
    // Called once in each sleep with the round number, counted from 1. Left empty, it stands for a
    // helper that does nothing.
    std::function<void(int round)> helper;

    // Both functions hold a pointer to this clock, so it must outlive the returned object and must
    // not be moved while an answer is waiting.
    Answers::Waiting waiting() {
        return Answers::Waiting{[this] { return now; },
                                [this](double seconds) {
                                    // Time moves before the helper is called, so a record the
                                    // helper stamps with now is dated at the end of the sleep and
                                    // is there for the next poll.
                                    now += seconds;
                                    ++sleeps;
                                    if (helper) helper(sleeps);
                                }};
    }
};

// Lists the file names in the request folder. A missing folder gives an empty list instead of an
// exception, which matters because tests delete it. The names are sorted because a directory has
// no fixed order.
std::vector<std::string> requests() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(Paths::commands(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A record without events, dated as given. The reading interval affects how long it counts as
// current. The CPU value works as a marker that tells records apart: 11 for the first, 77 for a
// newer one, 99 for one that must not be taken.
Status written(Date updated, double readingEvery = 10, double cpu = 12) {
    Status s(updated);
    s.readingEverySeconds = readingEvery;
    s.system.cpuPercent = cpu;
    return s;
}

class AnswersWaiting : public ::testing::Test {
protected:
    // Has to stay above the lock: members are set up in this order, and the lock is taken in the
    // home folder. On the way out the lock is released first.
    test::TempHome home;
    // The helper's lock, held as a running helper holds it; released to play one that died.
    std::unique_ptr<HelperLock> lock = HelperLock::acquire(Paths::home(), 0);
};

// Three limits are pinned here. Past 15 s a refresh is requested. Up to 90 s the wait is 15 polls,
// after which the same record will do; from 90 s it is 50 polls. After the long wait the old
// record is given only if it is still within its allowed age, which grows with the reading
// interval: 60 s readings allow 180 s, 120 s readings allow 360 s.
TEST_F(AnswersWaiting, FreshAsksOnlyForAnAgeingRecordAndWaitsAsLongAsItsAgeAllows) {
    // What must come back: no record, the one saved before the call, or the one the helper writes
    // during the wait.
    enum class Gives { nothing, first, newer };
    struct Case {
        std::string name;
        double age;
        double readingEvery;
        int helperAnswersAt;  // 0: never
        Gives gives;
        int sleeps;
        // Whether a refresh request is in the folder during the first sleep.
        bool asks;
    };
    const std::vector<Case> cases = {
        {"15 s old: as it is", 15, 10, 0, Gives::first, 0, false},
        {"15.1 s old: asks, 15 polls", 15.1, 10, 0, Gives::first, 15, true},
        {"20 s old, no helper: 15 polls, then the same record", 20, 10, 0, Gives::first, 15, true},
        {"89.9 s old: the short wait", 89.9, 10, 0, Gives::first, 15, true},
        {"90 s old: the long wait, then too old", 90, 10, 0, Gives::nothing, 50, true},
        {"100 s old, 30 s readings: 50 polls, then too old", 100, 30, 0, Gives::nothing, 50, true},
        {"100 s old, 60 s readings: 50 polls, then still within 180 s", 100, 60, 0, Gives::first, 50, true},
        {"at the end of its window: not running", 300, 10, 0, Gives::nothing, 0, false},
        {"120 s readings: a 360 s window, still inside it after the wait", 350, 120, 0, Gives::first, 50, true},
        {"120 s readings: past the window by the end of the wait", 359, 120, 0, Gives::nothing, 50, true},
        {"a newer record ends the wait at once", 20, 10, 3, Gives::newer, 3, true},
        {"a newer record late in the long wait", 200, 10, 42, Gives::newer, 42, true},
        {"dated in the future: current and young", -30, 10, 0, Gives::first, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the whole folder, so each case starts without old requests, and leaving a
        // request has to work when the folder is missing.
        fs::remove_all(Paths::commands());
        Status first = written(t0, c.readingEvery, 11);
        ASSERT_TRUE(first.save(Paths::status()));
        // Even a newer record that is itself old is taken.
        Status newer = written(t0 + 1, c.readingEvery, 77);

        // The age is made by starting the clock later than the record. A negative age starts it
        // earlier, which gives a record dated in the future.
        FakeClock clock{t0 + c.age};
        std::vector<std::string> asked;
        clock.helper = [&](int round) {
            // The folder has to be looked at during the wait, because the request is gone again by
            // the time the answer returns.
            if (round == 1) asked = requests();
            // Rounds start at 1, so a case with 0 never gets an answer. The helper played here
            // writes a record but leaves the request lying, so removing it is up to the waiting
            // side.
            if (round == c.helperAnswersAt) {
                // A failed ASSERT leaves only this callback, not the test; the comparisons below
                // then report the case as failed.
                ASSERT_TRUE(newer.save(Paths::status()));
            }
        };
        auto result = Answers::fresh(clock.waiting());

        EXPECT_EQ(clock.sleeps, c.sleeps);
        // Stays empty for a case that gives nothing. Otherwise the whole record is compared, not
        // just its date.
        std::optional<Status> expected;
        if (c.gives == Gives::first) expected = first;
        if (c.gives == Gives::newer) expected = newer;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(asked, c.asks ? std::vector<std::string>{"refresh"} : std::vector<std::string>{});
        EXPECT_TRUE(requests().empty()) << "a refresh the helper did not take is taken back";
    }
}

// During the wait only a readable record with a later date counts. Anything else must neither end
// the wait early nor replace the record read at the start.
TEST_F(AnswersWaiting, FreshIgnoresPollsThatReadNothingNewerOrNothingAtAll) {
    struct Case {
        std::string name;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"same time, other content", [] { ASSERT_TRUE(written(t0, 10, 99).save(Paths::status())); }},
        {"an older record", [] { ASSERT_TRUE(written(t0 - 5, 10, 99).save(Paths::status())); }},
        {"not a record", [] { ASSERT_TRUE(writeFileAtomically(Paths::status(), "{\"updated\":", 0600)); }},
        {"gone", [] { fs::remove(Paths::status()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status first = written(t0, 10, 11);
        ASSERT_TRUE(first.save(Paths::status()));
        FakeClock clock{t0 + 20};
        clock.helper = [&](int round) {
            // Once written, the replacement stays for the remaining polls, so all of them from the
            // second on meet it.
            if (round == 2) {
                c.write();
            }
        };
        // By now the file holds something else or is gone, so the first record can only come from
        // what was read before the wait.
        EXPECT_EQ(Answers::fresh(clock.waiting()), first);
        // The record is 20 s old, which means the short wait of 15 polls, used up in full.
        EXPECT_EQ(clock.sleeps, 15);
    }
}

// The fixture holds the lock throughout this test, so a running helper alone is not enough:
// without a record that can be read, each answer says at once that it is not running.
TEST_F(AnswersWaiting, WithoutAReadableRecordThereIsNoHelperAndNoRequest) {
    FakeClock clock{t0};
    EXPECT_FALSE(Answers::fresh(clock.waiting()).has_value());
    ASSERT_TRUE(writeFileAtomically(Paths::status(), "not json", 0600));
    EXPECT_FALSE(Answers::fresh(clock.waiting()).has_value());
    EXPECT_EQ(Answers::status(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(Answers::slowing(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(Answers::cool(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(Answers::free(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(requests().empty());
}

TEST_F(AnswersWaiting, AYoungRecordLeftByAHelperThatIsGoneGetsTheNotRunningAnswerAndNoRequest) {
    // If the lock had never been taken, the checks after its release would pass without showing
    // anything.
    ASSERT_TRUE(lock);
    ASSERT_TRUE(written(t0).save(Paths::status()));
    FakeClock clock{t0 + 20};  // an ageing record: a running helper would be asked to refresh it
    EXPECT_TRUE(Answers::helperRuns());
    // Releases the lock as the end of the process would, while the record stays young. From here
    // on the lock alone decides.
    lock.reset();
    EXPECT_FALSE(Answers::helperRuns());
    EXPECT_FALSE(Answers::fresh(clock.waiting()).has_value());
    EXPECT_EQ(Answers::status(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(Answers::cool(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(Answers::free(clock.waiting()), Answers::notRunning);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(requests().empty()) << "nothing is left for a later helper";
}

// A function and not a constant, because the path depends on the temporary home, which is set up
// only when a test runs.
std::string takenBack() {
    return "Not done: the helper didn't take the request, so it was taken back. See " + Paths::tilde(Paths::events()) +
           ".";
}

// The next three texts are worded as the helper words its reports. Ask tells a report from other
// alerts by its wording, so they serve both as logged events and as expected answers.
const std::string cooled =
    "Slowed down clang (180%). They keep working, just slower, and go back to normal once the computer is calm.";
const std::string nothingBusy = "Nothing is busy enough to slow down. CPU is at 25%, and the computer is cool.";
const std::string freed = "Tolvar has already done all it safely can. Memory pressure is normal, swap 0.4 GB.";

// A report must be an alert, be stamped no more than about a second before the request, and have
// wording that fits the kind of request. An event failing any of these is passed over, and without
// a match the wait runs its full 25 polls.
TEST_F(AnswersWaiting, AskTakesTheHelpersReportOfThisRequestOnly) {
    struct Case {
        std::string name;
        Command::Kind request;
        std::vector<Event> events;  // times relative to the request
        std::string answer;         // empty: no report, and the request, never taken, is taken back
        // It is 1 even where the report is in the record from the start, since the first look at
        // the record comes after the first sleep.
        int sleeps;
    };
    using L = Event::Level;
    // The clock starts at t0 and the request is left then, so an offset is the time from the
    // request.
    auto at = [](double offset) { return t0 + offset; };
    const std::vector<Case> cases = {
        {"a report stamped 1 s before the request counts",
         Command::Kind::coolNow,
         {Event{at(-1), L::alert, cooled}},
         cooled,
         1},
        {"one stamped 2 s before does not", Command::Kind::coolNow, {Event{at(-2), L::alert, cooled}}, "", 25},
        {"warning and info events are not reports",
         Command::Kind::coolNow,
         {Event{at(1), L::warning, cooled}, Event{at(1), L::info, nothingBusy}},
         "",
         25},
        {"an unrelated alert logged meanwhile is passed over",
         Command::Kind::coolNow,
         {Event{at(1), L::alert, "Memory is nearly full: close something."}, Event{at(0), L::alert, nothingBusy}},
         nothingBusy,
         1},
        {"free takes the free-memory summary, not a cooling report",
         Command::Kind::freeNow,
         {Event{at(1), L::alert, cooled}, Event{at(1), L::alert, freed}},
         freed,
         1},
        {"a report that nothing could be slowed, with the reason, is the answer",
         Command::Kind::coolNow,
         {Event{at(1), L::alert, "Couldn't slow down busy programs: Tolvar can't put a slowed program back."}},
         "Couldn't slow down busy programs: Tolvar can't put a slowed program back.",
         1},
        {"cool does not take a free-memory summary", Command::Kind::coolNow, {Event{at(1), L::alert, freed}}, "", 25},
        {"the newest report first",
         Command::Kind::freeNow,
         {Event{at(1), L::alert, "Tolvar stopped ollama (6.0 GB). Memory pressure is warning, swap 2.0 GB."},
          Event{at(0), L::alert, freed}},
         "Tolvar stopped ollama (6.0 GB). Memory pressure is warning, swap 2.0 GB.",
         1},
        {"control characters in a report are shown as blanks",
         Command::Kind::coolNow,
         {Event{
             at(0), L::alert,
             "Slowed down ev\x1b]0;il\a (90%). They keep working, just slower, and go back to normal once the computer "
             "is calm."}},
         "Slowed down ev ]0;il  (90%). They keep working, just slower, and go back to normal once the computer is "
         "calm.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between cases: where a report is found nobody removes the request file, and it
        // would be counted in the next case.
        fs::remove_all(Paths::commands());
        Status record = written(t0);
        record.events = c.events;
        ASSERT_TRUE(record.save(Paths::status()));
        FakeClock clock{t0};
        const Answers::Reply reply = Answers::ask(Command::plain(c.request), clock.waiting());
        EXPECT_EQ(clock.sleeps, c.sleeps);
        // Without a report the request file is still in the folder at the end of the wait, which
        // tells ask that nobody took it and that it can be withdrawn.
        if (c.answer.empty()) {
            EXPECT_EQ(reply.text, takenBack());
            EXPECT_FALSE(reply.taken);
            EXPECT_TRUE(requests().empty()) << "no later helper carries out what was told as not done";
            continue;
        }
        EXPECT_EQ(reply.text, c.answer);
        // The report alone settles it: the request counts as taken although its file is still in
        // the folder, as the next check shows.
        EXPECT_TRUE(reply.taken);
        EXPECT_EQ(requests(), std::vector<std::string>{Command::plain(c.request).fileName()});
        EXPECT_FALSE(readFile(Paths::commands() + "/" + Command::plain(c.request).fileName()).value_or("").empty());
    }
}

// Without a report, what the tool can tell: taken (gone from the folder, and a record written
// since), taken with no record since, never taken, or never left.
TEST_F(AnswersWaiting, AskWithoutAReportSaysWhetherTheHelperTookTheRequest) {
    // The three ways a helper can behave when no report comes. takesOnly is the doubtful one: the
    // request is gone, but no later record shows that the helper went on, so the reply does not
    // count it as taken.
    enum class Helper { takesAndWrites, takesOnly, nothing };
    struct Case {
        std::string name;
        Helper helper;
        bool refused;  // the folder is open to others: neither the tool nor the helper uses it
        std::string answer;
        bool taken;
        int sleeps;
    };
    const std::string events = Paths::tilde(Paths::events());
    const std::vector<Case> cases = {
        {"taken, with a record since", Helper::takesAndWrites, false, std::string(Answers::askedLater), true, 25},
        {"taken, and nothing written since", Helper::takesOnly, false,
         "Not known to be done: the helper took the request but has written no record since. See " + events + ".",
         false, 25},
        {"never taken", Helper::nothing, false, takenBack(), false, 25},
        {"the folder refused", Helper::takesAndWrites, true,
         "Not done: the request couldn't be left for the helper (" + Paths::commands() +
             " is open to other users (it should be private to you: chmod 700)). See " + events + ".",
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Paths::commands());
        // Makes the folder again after the removal, so that it exists for the permissions set
        // next.
        Paths::ensure();
        fs::permissions(Paths::commands(), c.refused ? fs::perms::all : fs::perms::owner_all);
        // Dated five seconds before the request, so it cannot pass for a record written since;
        // only the helper played below can supply one.
        ASSERT_TRUE(written(t0 - 5).save(Paths::status()));  // from before the request
        FakeClock clock{t0};
        // Runs in each round. The first call empties the folder and later ones find nothing, while
        // takesAndWrites goes on writing newer records. These have no events, so the wait is never
        // cut short by a report.
        clock.helper = [&](int) {
            if (c.helper == Helper::nothing) return;
            (void)Command::take(Paths::commands());
            if (c.helper == Helper::takesAndWrites) {
                ASSERT_TRUE(written(clock.now).save(Paths::status()));
            }
        };
        const Answers::Reply reply = Answers::ask(Command::plain(Command::Kind::coolNow), clock.waiting());
        EXPECT_EQ(reply.text, c.answer);
        EXPECT_EQ(reply.taken, c.taken);
        // A request that could not be left is told at once, with no sleep; the other cases use up
        // the 25 polls.
        EXPECT_EQ(clock.sleeps, c.sleeps);
        // True for all four cases, each for its own reason: the helper took the file, it was taken
        // back, or it was never left.
        EXPECT_TRUE(requests().empty());
    }
    // The refused case is the last one and leaves the folder open to others, so it is made private
    // again before the fixture ends.
    fs::permissions(Paths::commands(), fs::perms::owner_all);
}

TEST_F(AnswersWaiting, AskWaitsForTheHelperToWriteItsReport) {
    ASSERT_TRUE(written(t0).save(Paths::status()));
    FakeClock clock{t0};
    clock.helper = [&](int round) {
        if (round == 2) {
            // An unreadable record in the middle of the wait counts as no news, and the polling
            // goes on.
            ASSERT_TRUE(writeFileAtomically(Paths::status(), "garbage", 0600));  // a failed read
        }
        if (round == 4) {
            // The request has to stay in place for as long as the wait lasts, so a slow helper can
            // still find it.
            ASSERT_TRUE(fs::exists(Paths::commands() + "/coolnow"));
            Status report = written(clock.now);
            report.events = {Event{clock.now, Event::Level::alert, nothingBusy}};
            ASSERT_TRUE(report.save(Paths::status()));
        }
    };
    EXPECT_EQ(Answers::ask(Command::plain(Command::Kind::coolNow), clock.waiting()).text, nothingBusy);
    // The answer comes with the first poll after the report was written in round 4.
    EXPECT_EQ(clock.sleeps, 4);
}

TEST_F(AnswersWaiting, CoolOnAnAgeingRecordRefreshesFirstThenAsks) {
    ASSERT_TRUE(written(t0).save(Paths::status()));
    // At 20 s the record is past the 15 s limit, so cool has to get a newer one before it leaves
    // its own request.
    FakeClock clock{t0 + 20};
    std::vector<std::vector<std::string>> seen;
    clock.helper = [&](int round) {
        // Noted before the helper acts, so seen[i] holds what lay in the folder when round i + 1
        // began.
        seen.push_back(requests());
        if (round == 3) {
            // The helper takes the refresh request and writes a newer record.
            fs::remove(Paths::commands() + "/refresh");
            // The newer record ends the refresh wait, which makes round 4 the first one of the
            // cooling request.
            ASSERT_TRUE(written(clock.now).save(Paths::status()));
        }
        if (round == 5) {
            // This helper removes the request before it reports, as one that takes its requests
            // would.
            fs::remove(Paths::commands() + "/coolnow");
            Status report = written(clock.now);
            report.events = {Event{clock.now, Event::Level::alert, cooled}};
            ASSERT_TRUE(report.save(Paths::status()));
        }
    };
    EXPECT_EQ(Answers::cool(clock.waiting()), cooled);
    // Three rounds for the refresh and two for the request.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::vector<std::string>{"refresh"});
    // The two requests never lie in the folder together: the refresh is gone before the cooling
    // request is left.
    EXPECT_EQ(seen[3], std::vector<std::string>{"coolnow"});
    EXPECT_TRUE(requests().empty());
}

// A helper that takes nothing: the cool request is taken back and told as not done, and so is
// the refresh asked first; nothing the tool left waits for a later helper.
TEST_F(AnswersWaiting, ARequestTakenBackLeavesNoRefreshBehind) {
    ASSERT_TRUE(written(t0).save(Paths::status()));
    // Both kinds run against the same saved record, each with a new clock that starts 20 s after
    // it.
    for (auto kind : {Command::Kind::coolNow, Command::Kind::freeNow}) {
        FakeClock clock{t0 + 20};
        std::vector<std::vector<std::string>> seen;
        clock.helper = [&](int) { seen.push_back(requests()); };
        // No newer record comes, so this returns the old one after the short wait. By then it must
        // have withdrawn its refresh request.
        ASSERT_TRUE(Answers::fresh(clock.waiting()));
        Answers::Reply reply = Answers::ask(Command::plain(kind), clock.waiting());
        EXPECT_FALSE(reply.taken);
        EXPECT_TRUE(reply.text.starts_with("Not done: the helper didn't take the request, so it was taken back."))
            << reply.text;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), std::vector<std::string>{"refresh"});
        // The last round shows the second request alone, so the refresh was removed before ask
        // began and not only at the end.
        EXPECT_EQ(seen.back(), std::vector<std::string>{Command::plain(kind).fileName()});
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(AnswersWaiting, StatusAndSlowingAnswerFromTheCurrentRecord) {
    Status record = written(t0);
    record.freezeRisk = FreezeRisk::early;
    ASSERT_TRUE(record.save(Paths::status()));
    // Three seconds is young enough to answer without asking the helper for anything.
    FakeClock clock{t0 + 3};
    EXPECT_EQ(Answers::status(clock.waiting()), Answers::summary(record));
    // The swap reads 0.0 because written() leaves it unset, unlike calm(), which sets 0.4. The
    // early risk is what brings up this sentence.
    EXPECT_EQ(Answers::slowing(clock.waiting()), "Swap is 0.0 GB and memory pressure is normal.");
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace tolvar
