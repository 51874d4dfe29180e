#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <functional>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"

using namespace tolvar;
using tolvar::test::slurp;

namespace {

// A settings file with the user's service and one typo: a text where a number belongs.
const std::string withTypo =
    R"({"setup":{"done":true},"services":[{"id":"web","name":"Web","command":["npm","start"]}],)"
    R"("alerts":{"cpuPercent":"ninety"}})";

class HelperFiles : public ::testing::Test {
protected:
    test::TempHome home;
    Date clock{1'800'000'000};

    void SetUp() override { Paths::ensure(); }
    std::unique_ptr<Helper> makeHelper() {
        return std::make_unique<Helper>(nullptr, Helper::Seams{.clock = [this] { return clock; }});
    }
    static int eventsWith(const Helper& helper, const std::string& part) {
        const auto& events = helper.status().events;
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
            return e.text.find(part) != std::string::npos;
        }));
    }
    // Gives the file a modification time of its own, as an edit a while later would.
    static void touchLater(const std::string& path, double seconds) {
        auto date = lastModified(path).value_or(Date{0});
        utimbuf times{static_cast<time_t>(date.seconds + seconds), static_cast<time_t>(date.seconds + seconds)};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
};

}  // namespace

TEST_F(HelperFiles, AConfigFileThatCannotBeReadIsMovedAsideBeforeTheHelperWritesOverIt) {
    const std::string config = Paths::config();
    auto editedAfterStart = [&](std::unique_ptr<Helper>& helper) {
        helper = makeHelper();
        helper->start();
        home.write("config.json", withTypo, 0600);
        touchLater(config, 5);
    };
    struct Case {
        const char* how;
        std::function<void(std::unique_ptr<Helper>&)> breakIt;  // ends with the typo in the file
    } cases[] = {
        {"found when the helper starts",
         [&](std::unique_ptr<Helper>& helper) {
             home.write("config.json", withTypo, 0600);
             helper = makeHelper();
         }},
        {"found by the tick after an edit",
         [&](std::unique_ptr<Helper>& helper) {
             editedAfterStart(helper);
             helper->tick();
             EXPECT_EQ(eventsWith(*helper, "The settings could not be read"), 1);
         }},
        {"edited just before a request saves", editedAfterStart},
    };
    for (const auto& c : cases) {
        ::unlink(config.c_str());
        ::unlink(asidePath(config).c_str());
        std::unique_ptr<Helper> helper;
        c.breakIt(helper);
        EXPECT_EQ(slurp(config), withTypo) << c.how << ": reading never writes";

        helper->handle(Command::keep("cli:a"));
        EXPECT_EQ(slurp(asidePath(config)), withTypo) << c.how << ": the user's services are kept";
        EXPECT_EQ(eventsWith(*helper, "Moved the settings file that could not be read to " + asidePath(config)), 1) << c.how << ": an event says where";
        Config::Loaded saved = Config::load(config);
        EXPECT_TRUE(saved.read) << c.how;
        EXPECT_EQ(saved.config.agents.keep, std::vector<std::string>{"cli:a"}) << c.how;

        // Once moved aside, later saves write over the helper's own sound file only.
        helper->handle(Command::keep("cli:b"));
        EXPECT_EQ(slurp(asidePath(config)), withTypo) << c.how;
        EXPECT_EQ(eventsWith(*helper, "Moved the settings file that could not be read to " + asidePath(config)), 1) << c.how;
    }
}

TEST_F(HelperFiles, ASoundConfigFileIsSimplyReplaced) {
    ASSERT_TRUE(Config{}.save(Paths::config()));
    auto helper = makeHelper();
    helper->handle(Command::keep("cli:a"));
    EXPECT_FALSE(fileExists(asidePath(Paths::config())));
    EXPECT_EQ(eventsWith(*helper, "could not be read"), 0);
}

TEST_F(HelperFiles, ARefusedSpoolIsSaidOnceAndTakenFromOnceItIsPrivate) {
    ASSERT_EQ(::chmod(Paths::commands().c_str(), 0777), 0);
    home.write("commands/pause.5", "a test", 0600);
    auto helper = makeHelper();
    helper->start();
    helper->tick();
    helper->watchCommands();
    EXPECT_EQ(eventsWith(*helper, "Requests are not taken: "), 1);
    EXPECT_FALSE(helper->status().pausedUntil) << "nothing taken from an open folder";
    EXPECT_TRUE(fileExists(Paths::commands() + "/pause.5"));

    // Made private again, it is watched and drained at the next tick.
    ASSERT_EQ(::chmod(Paths::commands().c_str(), 0700), 0);
    helper->tick();
    EXPECT_TRUE(helper->status().pausedUntil);
    EXPECT_FALSE(fileExists(Paths::commands() + "/pause.5"));
    EXPECT_EQ(eventsWith(*helper, "Requests are not taken: "), 1);
}
