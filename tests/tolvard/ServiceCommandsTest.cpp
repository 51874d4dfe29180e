// The service commands in-process: the test plays the helper between the tool's looks at
// "status.json", on a clock that only its sleeps move.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempHome.hpp"
#include "cli/CommandLine.hpp"
#include "cli/ServiceCommands.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/EnumText.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/HelperLock.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using State = ServiceStatus::State;

namespace {

// The id doubles as the name; a test that needs another name in the record sets it afterwards.
ServiceStatus row(const std::string& id, State state, std::optional<Date> since = std::nullopt,
                  std::optional<int> pid = std::nullopt) {
    ServiceStatus r(id, id);
    r.state = state;
    r.since = since;
    r.pid = pid;
    return r;
}

class ServiceCommand : public ::testing::Test {
protected:
    // Declared ahead of the lock and therefore destroyed after it, as members go in reverse order.
    test::TempHome home;
    // A whole second, because the record keeps dates without their fraction; a test that cares
    // about the fraction sets its own clock.
    Date clock{1'800'000'000};
    // Also the number of the look passed to the helper function. Tests that run the tool more than
    // once set it back to 0 so that the looks count from 1 again.
    int sleeps = 0;
    std::string out, err;
    // What the "helper" writes on each look of the tool; the request it took is kept.
    std::function<void(int look)> helper = [](int) {};
    // Each entry is the request's file name, a space and who asked, which is empty if the request
    // names nobody.
    std::vector<std::string> taken;
    bool takes = true;  // false: a helper that never drains the "commands" folder
    // The helper's lock, held as a running helper holds it; released to play one that died.
    std::unique_ptr<HelperLock> lock;

    void SetUp() override {
        // Taken before any command runs: with the lock free, the tool answers that the helper is
        // not running, even over a fresh record.
        lock = HelperLock::acquire(Paths::home(), 0);
        ASSERT_TRUE(lock);
        Paths::ensure();
        Config config;
        Service web("web", "Web");
        Service api("api", "API");
        api.onDemand = true;
        api.group = "back";
        // Only db is a configured service, and the listing prints both needs as written here, not
        // as the display name Database.
        api.needs = {"db", "cache"};
        api.container = "api-1";
        config.services = {web, api, Service("db", "Database")};
        ASSERT_TRUE(config.save(Paths::config()).ok());
    }

    // Replaces the whole record, so a service left out of the rows has none afterwards. Passing a
    // time other than the clock's plays a record that is older than the request or has gone stale.
    void writeRecord(Date updated, std::vector<ServiceStatus> rows) {
        Status s(updated);
        s.services = std::move(rows);
        ASSERT_TRUE(s.save(Paths::status()));
    }

    // Everything runs on one thread: the tool calls the sleep function while it waits, and the
    // helper's part is played inside that call before the tool looks again. The functions capture
    // the fixture, so a test may replace the helper function between runs.
    ToolOutput io() {
        return ToolOutput{
            [this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; },
            Answers::Waiting{[this] { return clock; },
                             [this](double seconds) {
                                 // The order matters. Time moves first, so a record stamped with
                                 // the clock is newer than the request; the request is taken next,
                                 // so the folder is already drained when the helper writes its
                                 // record.
                                 clock += seconds;
                                 if (takes)
                                     for (const auto& t : Command::take(Paths::commands()))
                                         taken.push_back(t.command.fileName() + " " + t.requester.value_or(""));
                                 helper(++sleeps);
                             }}};
    }
    // Gives the exit status: 0 for done or listed, 1 for not done, 64 for a command line without
    // the service it needs.
    int run(std::vector<std::string> args) { return runCommandLineTool(args, io()); }
};

}  // namespace

// The state starts after 22 columns: the three letters of Web are followed by 19 spaces. A name
// too long for that is not cut but followed by two spaces, as the one with 25 letters shows.
TEST(ServiceLine, PaddingStatesAndNotes) {
    Service s("w", "Web");
    struct Case {
        const char* name;
        Service service;
        // Empty stands for a record that has no row for the service.
        std::optional<ServiceStatus> row;
        std::string want;
    };
    // Switched off in the settings beats the state in the row, but a pid is still shown if the row
    // says the program is running.
    Service off = s;
    off.enabled = false;
    Service longName = s;
    longName.name = std::string(25, 'n');
    Service full = s;
    full.onDemand = true;
    full.group = "web";
    full.needs = {"db", "Cache"};
    full.container = "shop";
    ServiceStatus waiting = row("w", State::waiting);
    waiting.waitingFor = std::vector<std::string>{"Database", "Cache"};
    const Case cases[] = {
        {"no row yet", s, std::nullopt, "Web" + std::string(19, ' ') + "starting"},
        {"off wins over the row", off, row("w", State::running, std::nullopt, 9),
         "Web" + std::string(19, ' ') + "off (pid 9)"},
        {"off without a row", off, std::nullopt, "Web" + std::string(19, ' ') + "off"},
        {"long name", longName, row("w", State::failed), std::string(25, 'n') + "  failed"},
        {"waiting for", s, waiting, "Web" + std::string(19, ' ') + "waiting for Database, Cache"},
        {"every note", full, row("w", State::running, std::nullopt, 4242),
         "Web" + std::string(19, ' ') +
             "running (pid 4242)  \u00b7 only when asked \u00b7 takes turns: web \u00b7 needs db, Cache \u00b7 "
             "container shop"},
        {"stopped has no pid", s, row("w", State::stopped, std::nullopt, 5), "Web" + std::string(19, ' ') + "stopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(serviceLine(c.service, c.row), c.want) << c.name;
    Service wide = s;
    // The last letter takes two bytes in UTF-8. Counting characters gives 4 + 18 = 22 columns;
    // counting bytes would put the state one column too far left.
    wide.name = "Caf\u00e9";  // characters, not bytes
    EXPECT_EQ(serviceLine(wide, std::nullopt), "Caf\u00e9" + std::string(18, ' ') + "starting");
}

TEST_F(ServiceCommand, ListsEveryServiceAndSaysWhenTheHelperIsNotRunning) {
    // API gets no row on purpose. While the helper runs that reads as starting; once the record is
    // stale the same service is only said to be on.
    writeRecord(clock, {row("web", State::running, clock - 60, 31), row("db", State::restarting)});
    EXPECT_EQ(run({"services"}), 0);
    EXPECT_EQ(
        out,
        serviceLine(Service("web", "Web"), row("web", State::running, clock - 60, 31)) + "\n" +
            "API                   starting  \u00b7 only when asked \u00b7 takes turns: back \u00b7 needs db, cache "
            "\u00b7 container api-1\n" +
            "Database              restarting\n");
    EXPECT_EQ(err, "");

    // A stale record still gives its rows (only what is set for a service it has no row of), then
    // a blank line and the not-running answer; without a record only what is set. A listing is
    // no failure: 0 either way.
    const std::string apiOn =
        "API                   on  \u00b7 only when asked \u00b7 takes turns: back \u00b7 needs db, cache \u00b7 "
        "container api-1\n";
    out.clear();
    // At 301 seconds the record is too old to count, although the fixture still holds the lock. A
    // listing that says the helper runs therefore needs both the lock and a recent record.
    clock += 301;
    EXPECT_EQ(run({"services"}), 0);
    EXPECT_EQ(out, "Web                   running (pid 31)\n" + apiOn + "Database              restarting\n\n" +
                       std::string(Answers::notRunning) + "\n");

    out.clear();
    std::filesystem::remove(Paths::status());
    EXPECT_EQ(run({"services"}), 0);
    EXPECT_EQ(out, "Web                   on\n" + apiOn + "Database              on\n\n" +
                       std::string(Answers::notRunning) + "\n");

    out.clear();
    ASSERT_TRUE(Config().save(Paths::config()).ok());
    EXPECT_EQ(run({"services"}), 0);
    EXPECT_EQ(out, "No services yet. Add them in " + Paths::config() + ".\n");
}

TEST_F(ServiceCommand, StopWaitsForARecordAtOrAfterTheRequestShowingItStopped) {
    writeRecord(clock, {row("web", State::running, clock - 60, 31)});
    // Kept apart from the clock, which the tool's sleeps move on while it waits.
    const Date asked = clock;
    helper = [&](int look) {
        if (look == 1) writeRecord(asked - 1, {row("web", State::stopped)});  // older than the request
        // The second look finds nothing new, so the tool has to keep waiting. The third record is
        // accepted although its state began 60 seconds before the request: for a stop it is the
        // time of the record that counts, not the time of the state.
        if (look == 3) {
            // Switching the service off here is what makes the answer below read off. The tool has
            // to read the settings again after its wait, since those from before it would give
            // stopped.
            Config c = Config::load(Paths::config()).config;
            c.services[0].enabled = false;
            ASSERT_TRUE(c.save(Paths::config()).ok());
            writeRecord(clock, {row("web", State::stopped, asked - 60)});
        }
    };
    // Spaces around the name and its case make no difference.
    EXPECT_EQ(run({"stop", " WEB "}), 0);
    EXPECT_EQ(sleeps, 3);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].starts_with("stop.web `tolvar stop` in ")) << taken[0];
    EXPECT_EQ(out, "Web                   off\n");  // as the helper switched it off in config.json
    EXPECT_EQ(err, "");
}

TEST_F(ServiceCommand, RestartWaitsForAStateThatBeganAtTheRequest) {
    writeRecord(clock, {row("web", State::running, clock - 60, 31)});
    const Date asked = clock;
    helper = [&](int look) {
        // These records are newer than the request and show the service running, but the run began
        // a minute before it, so they cannot prove a restart.
        if (look <= 2) writeRecord(clock, {row("web", State::running, asked - 60, 31)});  // the old run
        // The new run is dated half a second before the request and still counts. The pid 32 in
        // the answer shows that it was this record that ended the wait.
        if (look == 3) writeRecord(clock, {row("web", State::running, asked - 0.5, 32)});
    };
    EXPECT_EQ(run({"restart", "web"}), 0);
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(out, "Web                   running (pid 32)\n");
}

TEST_F(ServiceCommand, StartOfARunningServiceEndsAtTheFirstNewerRecordAndFailedGivesOne) {
    writeRecord(clock, {row("web", State::running, clock - 600, 31)});
    // The clock is read when the record is written, so each one is newer than the request while
    // the run stays 600 seconds old. Unlike a restart, a start is satisfied by a run that was
    // already going.
    helper = [&](int) { writeRecord(clock, {row("web", State::running, clock - 600, 31)}); };
    EXPECT_EQ(run({"start", "Web"}), 0);
    EXPECT_EQ(sleeps, 1);

    out.clear();
    sleeps = 0;
    // Taken again because the first run's sleep has moved the clock.
    const Date asked = clock;
    helper = [&](int look) { writeRecord(clock, {row("web", State::failed, look < 2 ? asked - 90 : asked + 0.2)}); };
    EXPECT_EQ(run({"start", "web"}), 1);
    EXPECT_EQ(sleeps, 2);  // a failure from before the request does not end the wait
    EXPECT_EQ(out, "Web                   failed\n");
}

TEST_F(ServiceCommand, ARecordWrittenInTheSecondOfTheRequestCounts) {
    // The record's time is kept as 1,800,000,000 and the request was made at 1,800,000,000.7.
    // Compared with its fraction, the record would seem older and the tool would go on waiting;
    // compared by whole seconds, it ends the wait at the first look.
    clock = Date{1'800'000'000.7};
    writeRecord(clock, {row("web", State::running, clock - 60, 31)});
    helper = [&](int) { writeRecord(clock, {row("web", State::stopped)}); };  // kept as ...000, before the request
    EXPECT_EQ(run({"stop", "web"}), 0);
    EXPECT_EQ(sleeps, 1);
}

TEST_F(ServiceCommand, AStartThatKeepsWaitingGivesUpAfterAHundredLooksWithAHint) {
    // A recent record without rows is enough for the helper to count as running.
    writeRecord(clock, {});
    helper = [&](int) {
        ServiceStatus r = row("web", State::waiting, clock);
        r.waitingFor = std::vector<std::string>{"Database"};
        writeRecord(clock, {r});
    };
    // Still waiting is no failure: the request was taken and the start is only held up by another
    // service, so the answer is 0 with a hint.
    EXPECT_EQ(run({"start", "web"}), 0);
    EXPECT_EQ(sleeps, 100);
    EXPECT_EQ(out,
              "Web                   waiting for Database\n"
              "It starts once what it waits for is up; `tolvar services` shows how it's going.\n");
}

TEST_F(ServiceCommand, AStartThatLeavesTheServiceDownAnswersOne) {
    // A program that is missing or ends at once goes round restarting and starting.
    for (State end : {State::restarting, State::failed, State::stopped}) {
        SCOPED_TRACE(std::string(enumText(end)));
        out.clear();
        sleeps = 0;
        writeRecord(clock, {});
        // Looks 1 and 2 show the end state, look 3 shows starting, and so on round. If the tool
        // goes on to its hundredth look, 100 % 3 is 1, so the last record it sees shows the end
        // state and not a passing start.
        helper = [&](int look) { writeRecord(clock, {row("web", look % 3 ? end : State::starting, clock)}); };
        EXPECT_EQ(run({"start", "web"}), 1);
        EXPECT_EQ(out, "Web                   " + std::string(enumText(end)) + "\n");
        // Counting from 1 again keeps the hundredth look on the end state for the restart too. The
        // output is not cleared, as only the exit status is checked here.
        sleeps = 0;
        EXPECT_EQ(run({"restart", "web"}), 1);
    }
}

TEST_F(ServiceCommand, ARecordLeftByAHelperThatIsGoneGetsTheNotRunningAnswerAndNoRequest) {
    writeRecord(clock, {row("web", State::running, clock - 60, 31)});  // young: written just now
    // The record is fresh, so the released lock is the only sign that the helper is gone.
    lock.reset();
    for (const char* verb : {"start", "stop", "restart"}) {
        out.clear();
        EXPECT_EQ(run({verb, "web"}), 1) << verb;
        EXPECT_EQ(out, std::string(Answers::notRunning) + "\n") << verb;
    }
    EXPECT_EQ(sleeps, 0) << "no wait";
    EXPECT_TRUE(taken.empty());
    // Looks into the folder itself, because the taken list is only filled during a sleep and there
    // was none.
    EXPECT_TRUE(Command::take(Paths::commands()).empty()) << "nothing is left for a later helper";
    out.clear();
    // Listing still gives the rows of that record and answers 0, unlike the three requests.
    EXPECT_EQ(run({"services"}), 0);
    EXPECT_TRUE(out.starts_with("Web                   running (pid 31)\n")) << out;
    EXPECT_TRUE(out.ends_with("\n\n" + std::string(Answers::notRunning) + "\n")) << out;
}

// A request the helper did not take is said to be not done, with how the tool can tell, and
// answers 1; nothing is left behind for a later helper.
TEST_F(ServiceCommand, ARequestTheHelperDidNotTakeIsNotDone) {
    // What the played helper does during a sleep: take the request and write a record, only take
    // it, or write a record while leaving the request where it is.
    enum class Helper { takesAndWrites, takesOnly, nothing };
    struct Case {
        std::string name;
        Helper helper;
        bool refused;  // the "commands" folder is open to others
        std::string answer;
        int sleeps;
    };
    const std::string see = " See " + Paths::tilde(Paths::events()) + ".\n";
    const std::vector<Case> cases = {
        {"never taken", Helper::nothing, false,
         "Not done: the helper didn't take the request, so it was taken back." + see, 100},
        {"taken, and no record since", Helper::takesOnly, false,
         "Not known to be done: the helper took the request but has written no record since." + see, 100},
        {"the folder refused", Helper::takesAndWrites, true,
         "Not done: the request couldn't be left for the helper (" + Paths::commands() +
             " is open to other users (it should be private to you: chmod 700))." + see,
         0},
    };
    for (const auto& c : cases) {
        for (const char* verb : {"start", "stop", "restart"}) {
            SCOPED_TRACE(c.name + ", " + verb);
            // Set for every run, since all cases share the folder. Open to everyone, it is refused
            // before a request is written, which is why that case expects no sleeps.
            std::filesystem::permissions(Paths::commands(),
                                         c.refused ? std::filesystem::perms::all : std::filesystem::perms::owner_all);
            // Five seconds old is recent enough for the helper to count as running, yet too old to
            // answer the request that follows.
            writeRecord(clock - 5, {row("web", State::running, clock - 60, 31)});  // from before the request
            out.clear();
            err.clear();
            sleeps = 0;
            takes = c.helper != Helper::nothing;
            const Date asked = clock;
            helper = [&](int) {
                // The wanted state, in a record the tool must not believe while its request waits.
                if (c.helper != Helper::takesOnly)
                    writeRecord(clock,
                                {row("web", std::string(verb) == "stop" ? State::stopped : State::running, asked)});
            };
            EXPECT_EQ(run({verb, "web"}), 1);
            EXPECT_EQ(out, c.answer);
            EXPECT_EQ(err, "");
            EXPECT_EQ(sleeps, c.sleeps);
            // Holds for each case by a different way: the tool took back what nobody collected,
            // the helper took the request, or none was ever written.
            EXPECT_TRUE(std::filesystem::is_empty(Paths::commands()));
        }
    }
    std::filesystem::permissions(Paths::commands(), std::filesystem::perms::owner_all);
}

TEST_F(ServiceCommand, UsageErrorsAndAHelperThatIsNotRunningLeaveNoRequest) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The name is checked before the helper is: there is no record in this test, yet an unknown
    // service gets its own answer and not the one about the helper. Several words are joined into
    // one name, so web and site are looked up as web site.
    const Case cases[] = {
        {{"stop"}, 64, "", "tolvar stop: which service? Web, API, Database\n"},
        {{"restart"}, 64, "", "tolvar restart: which service? Web, API, Database\n"},
        {{"stop", "nope"}, 1, "", "tolvar: there's no service \u201cnope\u201d. Services: Web, API, Database\n"},
        {{"start", "web", "site"},
         1,
         "",
         "tolvar: there's no service \u201cweb site\u201d. Services: Web, API, Database\n"},
        {{"start", "web"}, 1, std::string(Answers::notRunning) + "\n", ""},  // no record at all
    };
    for (const auto& c : cases) {
        out.clear();
        err.clear();
        EXPECT_EQ(run(c.args), c.status) << c.args.front();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
    // The count is not reset between the cases, so 0 here covers them all.
    EXPECT_EQ(sleeps, 0);
    EXPECT_TRUE(std::filesystem::is_empty(Paths::commands()));
}

// Requests that would do nothing, or harm, are not left: each answer says why at once, asks
// nothing of the helper and leaves "config.json" byte for byte as it was.
TEST_F(ServiceCommand, WhatWouldDoNothingOrWriteOverTheSettingsIsAnsweredAtOnce) {
    const std::string file = Paths::tilde(Paths::config());
    Config offConfig;
    Service side("side-web", "Side web");
    side.enabled = false;
    offConfig.services = {side};
    const std::string off = *offConfig.encoded();
    // Reading stops at the first letter of oops: the brace is column 1, the quoted key takes 2 to
    // 11, then come the colon, a space and the bracket at 14, which makes it column 15.
    const std::string broken = "{\"services\": [oops";
    const std::string why = " doesn't read (" + Paths::config() +
                            " is not a configuration Tolvar can read: it stops reading at line 1, column 15)";
    // Two lines of error text: the note on the unreadable file, then why the request was not left.
    // The verb is put in three times, the last time with an s added, so it must be one that takes
    // a plain s.
    auto refused = [&](const std::string& verb) {
        return "tolvar: " + file + why + "; the helper keeps its last good settings until it does.\ntolvar " + verb +
               ": nothing was done: the helper saves the settings when it " + verb +
               "s a service, which would put that file aside. Mend it, then ask again.\n";
    };
    // With settings that don't read, the record is where the tool finds the service, so this row
    // carries the real name and the off switch that the last case depends on.
    ServiceStatus sideRow = row("side-web", State::stopped);
    sideRow.name = "Side web";
    sideRow.enabled = false;
    struct Case {
        std::string name;
        std::string config;  // the file's bytes
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Over the same broken file, stop and start are refused because the helper would save the
    // settings to carry them out, while restarting a service that is off needs no request and gets
    // the plain answer, with the note on the file beside it.
    const std::vector<Case> cases = {
        {"restart of a service that is off",
         off,
         {"restart", "side web"},
         1,
         "Side web is off, so it wasn't restarted. `tolvar start \"Side web\"` starts it.\n",
         ""},
        {"no services at all",
         *Config{}.encoded(),
         {"start", "web"},
         1,
         "",
         "tolvar: there's no service \u201cweb\u201d. There are no services yet: add them in " + file + ".\n"},
        {"no services, no name",
         *Config{}.encoded(),
         {"stop"},
         64,
         "",
         "tolvar stop: which service? There are no services yet: add them in " + file + ".\n"},
        {"stop over settings that don't read", broken, {"stop", "side-web"}, 1, "", refused("stop")},
        {"start over settings that don't read", broken, {"start", "Side web"}, 1, "", refused("start")},
        {"restart found in the record, and off",
         broken,
         {"restart", "side-web"},
         1,
         "Side web is off, so it wasn't restarted. `tolvar start \"Side web\"` starts it.\n",
         "tolvar: " + file + why + "; the helper keeps its last good settings until it does.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the bytes as they are, since the broken text could not come from saving a Config.
        ASSERT_TRUE(writeFileAtomically(Paths::config(), c.config, 0600));
        writeRecord(clock, {sideRow});
        out.clear();
        err.clear();
        sleeps = 0;
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(sleeps, 0) << "no wait";
        EXPECT_TRUE(std::filesystem::is_empty(Paths::commands()));
        EXPECT_EQ(readFile(Paths::config()), c.config);
        // Nothing was put aside under this name either, so the file was neither changed nor moved.
        EXPECT_FALSE(fileExists(Paths::config() + ".unreadable"));
    }

    // A helper that started on such a file runs on its defaults, and the note says so.
    Status s(clock);
    // This relies on the last case above having left the broken settings in place: the tool reads
    // that file again, and the flag in the record changes how its note ends.
    s.onDefaults = true;
    ASSERT_TRUE(s.save(Paths::status()));
    err.clear();
    EXPECT_EQ(run({"services"}), 0);
    EXPECT_EQ(err, "tolvar: " + file + why + "; the helper started on it, so it runs on its defaults until it does.\n");
}
