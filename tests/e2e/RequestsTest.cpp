/*
 * Drives a running helper through the requests people and scripts can leave for it, and judges the
 * outcome from outside. A test asks by name, waits until the event log shows the request was
 * carried out, then looks at what else should have changed: the status record, the settings, a
 * marker file or the priority of a real child process. The helper works on its own time, so
 * effects that may come after the event are polled, while those checked at once must already be in
 * place when it is logged. The last test takes its request and its expected event from the README
 * itself.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <utime.h>
#include <cmath>

#include <fstream>
#include <memory>
#include <sstream>

#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

class Requests : public ::testing::Test {
protected:
    // Declared before the helper, so it is destroyed after it and the folder outlasts the object
    // that uses it.
    TempDir home;
    std::unique_ptr<HelperProcess> helper;

    void SetUp() override { startHelper(); }
    // The new object is built before the assignment drops the old one, so a test that calls this
    // again ends the running helper first. A failed assertion returns from this function alone; in
    // SetUp that makes gtest skip the test body.
    void startHelper() {
        helper = std::make_unique<HelperProcess>(home.path());
        ASSERT_TRUE(helper->started());
    }
    size_t count(const std::string& text) const { return helper->count(text); }
    std::string events() const { return helper->events(); }
    bool logged(const std::string& text) const { return helper->logged(text); }
    void ask(const std::string& name) const { helper->ask(name); }
    // With -A hidden names count too, so a dot file still lying there means the spool isn't empty.
    bool spoolEmpty() const { return shOut("ls -A " + home / "commands").empty(); }
    Config config() const { return Config::load(home / "config.json").config; }
    // Reads the file anew on each call, so a polling condition sees the latest record. It is empty
    // when no record could be loaded, hence the test before each look inside a polled one.
    std::optional<Status> status() const { return Status::load(home / "status.json"); }
};

}  // namespace

TEST_F(Requests, PauseResumeAwayBackAndKeep) {
    Date asked = Date::now();
    ask("pause.5");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Paused automatic actions until "); }, 20));
    EXPECT_TRUE(logged(": nothing is stopped or cleared on its own until then"));
    EXPECT_TRUE(fileExists(home / "paused-until"));
    ASSERT_TRUE(waitFor([&] { return status() && status()->pausedUntil; }, 10));
    // Five minutes are 300 seconds. The margin covers the time between noting the clock and the
    // helper taking the request.
    EXPECT_NEAR(status()->pausedUntil->seconds, asked.seconds + 300, 5);

    ask("resume");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Automatic actions are back on (asked from a test)"); }, 20));
    // Not polled: the marker must be gone by the time the event is logged.
    EXPECT_FALSE(fileExists(home / "paused-until"));
    ASSERT_TRUE(waitFor([&] { return status() && !status()->pausedUntil; }, 10));

    // Three days, so awayUntil should land within 30 seconds of now + 259200.
    ask("away.3");
    ASSERT_TRUE(waitFor([&] { return logged("(asked from a test): no session is archived"); }, 20));
    EXPECT_TRUE(logged("[info] Away mode until "));
    // The settings are saved once the whole intake of requests is done, just after the event.
    EXPECT_TRUE(
        waitFor([&] { return std::abs(config().agents.awayUntil - (Date::now().seconds + 3 * 86400)) < 30; }, 20))
        << config().agents.awayUntil;

    ask("back");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Away mode is off (asked from a test)"); }, 20));
    // Zero stands for no away mode.
    EXPECT_TRUE(waitFor([&] { return config().agents.awayUntil == 0; }, 20)) << config().agents.awayUntil;

    ask("keep.cli:abc");
    ASSERT_TRUE(waitFor([&] { return config().agents.keep == std::vector<std::string>{"cli:abc"}; }, 20));
    EXPECT_TRUE(waitFor([&] { return spoolEmpty(); }, 5));
    EXPECT_FALSE(logged("Settings changed")) << "the helper's own writes are not changes from outside";
}

TEST_F(Requests, CalmAndUncalmAChildProgram) {
    ChildProcess sleeper({"/bin/sleep", "300"});
    // Makes sure the 19 seen later comes from the request and wasn't inherited from the test's own
    // priority.
    ASSERT_EQ(niceOf(sleeper.pid()), 0);
    ask("calm." + std::to_string(sleeper.pid()));
    ASSERT_TRUE(waitFor([&] { return logged("[info] Slowed down sleep (background priority)"); }, 20));
    EXPECT_EQ(niceOf(sleeper.pid()), 19);
    ASSERT_TRUE(waitFor([&] { return status() && !status()->calmed.empty(); }, 10));
    EXPECT_EQ(status()->calmed.front().pid, sleeper.pid());

    ask("uncalm." + std::to_string(sleeper.pid()));
    ASSERT_TRUE(waitFor([&] { return logged("[info] Put sleep back to normal priority"); }, 20));
    EXPECT_EQ(niceOf(sleeper.pid()), 0);
}

// However the helper ends, a program it slowed does not stay slowed: SIGHUP stops it like SIGTERM,
// and after a kill the next helper puts back what the last one left on its list.
TEST_F(Requests, AProgramItSlowedIsPutBackHoweverTheHelperEnds) {
    // Each round needs a running helper: SetUp provides the first, and both branches below start
    // one for what follows.
    for (int sig : {SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        ChildProcess sleeper({"/bin/sleep", "300"});
        const std::string slowed = "[info] Slowed down sleep (background priority)";
        // The log may still hold the first round's line, so the wait is for the count to grow, not
        // for the text to appear.
        size_t before = count(slowed);
        ask("calm." + std::to_string(sleeper.pid()));
        // The event comes once the list on disk holds the program.
        ASSERT_TRUE(waitFor([&] { return count(slowed) > before; }, 20));
        ASSERT_EQ(niceOf(sleeper.pid()), 19);
        auto ended = helper->end(sig);
        if (sig == SIGKILL) {
            EXPECT_EQ(ended, 128 + SIGKILL);
            // SIGKILL can't be caught, so the helper had no chance to undo the slowing; this shows
            // the next one does it.
            EXPECT_EQ(niceOf(sleeper.pid()), 19);
            startHelper();
            EXPECT_TRUE(waitFor(
                [&] {
                    return logged(
                        "[info] Put sleep back to normal priority: an earlier run of Tolvar had slowed them down");
                },
                20));
            EXPECT_EQ(niceOf(sleeper.pid()), 0);
        } else {
            EXPECT_EQ(ended, 0);
            // Checked without waiting: the priority must be back before the helper exits.
            EXPECT_EQ(niceOf(sleeper.pid()), 0);
            startHelper();
        }
    }
}

TEST_F(Requests, RefreshWritesANewerRecordAndBogusNamesVanishSilently) {
    ASSERT_TRUE(waitFor([&] { return status().has_value(); }, 20));
    std::string before = events();
    ask("no-such-request.x");
    ask("calm.1");
    // These two leave no event to wait for; an empty spool is the sign that they were taken, which
    // gives the checks for silence their meaning.
    ASSERT_TRUE(waitFor([&] { return spoolEmpty(); }, 20));
    // Rounded down so that a record stamped in whole seconds still counts: asked at 100.7 becomes
    // 100, and a stamp of 100 passes.
    Date asked{std::floor(Date::now().seconds)};
    ask("refresh");
    ASSERT_TRUE(waitFor([&] { return status() && status()->updated >= asked; }, 20));
    // The log may grow, but what it held before must still stand unchanged at its start.
    EXPECT_EQ(events().substr(0, before.size()), before);
    EXPECT_EQ(events().find("no-such-request"), std::string::npos);
    EXPECT_EQ(events().find("calm.1"), std::string::npos);
}

// Answers to an announcement that is no longer pending are taken quietly: a keep still holds the
// action off, and "now" has nothing to bring forward.
TEST_F(Requests, AnswersToAHeadsUpWithNothingAnnounced) {
    ask("keeprunning.ai:4242");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Kept it running, as you asked"); }, 20)) << events();
    ask("stopnow.ai:4242");
    ASSERT_TRUE(waitFor([&] { return spoolEmpty(); }, 20));
    ASSERT_TRUE(waitFor([&] { return status().has_value(); }, 20));
    EXPECT_FALSE(status()->headsUp);
    EXPECT_FALSE(logged("can't carry out"));
}

// The README's example request, run as it is written with the home folder the README assumes:
// the helper logs the line the README quotes, and the same request again within 5 minutes is put
// off in one event that names who asked.
TEST(ReadmeRequest, TheExampleRunAsWrittenLeavesTheTraceTheReadmeQuotes) {
    const std::string readme = slurp(std::string(TOLVAR_SOURCE_DIR) + "/README.md");
    std::vector<std::string> lines;
    for (std::istringstream in(readme); !in.eof();) {
        std::string line;
        std::getline(in, line);
        lines.push_back(line);
    }
    std::string script, trace;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The script is the run of indented lines from this one on; the first line without four
        // leading spaces, a blank one included, ends it.
        if (script.empty() && lines[i].starts_with("    req=$(mktemp "))
            for (size_t j = i; j < lines.size() && lines[j].starts_with("    "); ++j)
                script += lines[j].substr(4) + "\n";
        // Looked for once the script is found. The quoted event stands two lines below this
        // sentence.
        if (!script.empty() && trace.empty() && lines[i].ends_with("logs, in `logs/events.log`:") &&
            i + 2 < lines.size())
            trace = lines[i + 2].substr(4);
    }
    ASSERT_FALSE(script.empty());
    ASSERT_TRUE(trace.starts_with("[info] ")) << trace;

    TempDir user;  // the person's home folder: Tolvar's is ~/.config/Tolvar in it
    const std::string tolvarHome = user / ".config/Tolvar";
    ASSERT_EQ(sh("mkdir -p '" + tolvarHome + "'"), 0);
    // No disk looks of the helper's own: the request alone starts them.
    HelperProcess helper(tolvarHome, {{"HOME", user.path()}, {"TOLVAR_NO_DISK_WATCH", "1"}});
    ASSERT_TRUE(helper.started());
    // The script sits inside single quotes, so the inner shell expands its variables with the temp
    // home, and the README example can't contain a single quote. The two unset variables could
    // otherwise point it at another folder, and -e makes a failing step fail the run.
    const std::string run =
        "env -u XDG_CONFIG_HOME -u TOLVAR_HOME HOME='" + user.path() + "' sh -e -c '" + script + "'";
    ASSERT_EQ(sh(run), 0) << script;
    ASSERT_TRUE(waitFor([&] { return helper.logged(trace); }, 20)) << helper.events();

    ASSERT_EQ(sh(run), 0);
    const std::string putOff = "[info] Not looking at the disk again ";
    ASSERT_TRUE(waitFor([&] { return helper.count(putOff) > 0; }, 20)) << helper.events();
    EXPECT_EQ(helper.count(putOff), 1u);
    // Two requests, one look: the second was put off, not carried out as well.
    EXPECT_EQ(helper.count("[info] Looking at "), 1u) << helper.events();
    // Which wording appears depends on whether the first look had finished when the second request
    // came.
    EXPECT_TRUE(helper.logged("again yet (asked from my backup script): it was looked at less than 5 minutes ago") ||
                helper.logged("again now (asked from my backup script): a look is under way"))
        << helper.events();
}
