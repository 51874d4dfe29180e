// The real helper's disk watcher: a round at the first tick when the delay is 0, its report in
// "status.json", and the folder watch's table saved when the helper stops.
#include <gtest/gtest.h>
#include <signal.h>

#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The person's home with the helper's home inside it.
class DiskWatcherRun : public ::testing::Test {
protected:
    TempDir dir;
    std::string user = dir / "user";
    std::string home = dir / "user/.tolvar";

    void SetUp() override {
        ASSERT_EQ(sh("mkdir -p '" + home + "'"), 0);
        writeQuietConfig(home);
    }
    std::unique_ptr<HelperProcess> start(const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> all = env;
        all.emplace("HOME", user);
        for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            all.emplace(xdg, "");
        all.emplace("CLAUDE_CONFIG_DIR", "");
        all.emplace("CODEX_HOME", user + "/.codex");
        auto helper = std::make_unique<HelperProcess>(home, all);
        EXPECT_TRUE(helper->started());
        return helper;
    }
    std::optional<Status> status() const { return Status::load(home + "/status.json"); }
};

}  // namespace

TEST_F(DiskWatcherRun, WithTheDelayAtZeroTheFirstTickLooksAtTheDiskAndStatusGainsIt) {
    auto helper = start({{"TOLVAR_DISK_DELAY", "0"}});
    ASSERT_TRUE(waitFor([&] { return status() && status()->disk; }, 60)) << helper->events();
    EXPECT_TRUE(fileExists(home + "/disk-sizes.json"));
    EXPECT_EQ(helper->end(SIGTERM), 0);
}

TEST_F(DiskWatcherRun, AFolderMadeWhileItRunsIsInTheChangeTableSavedAtStop) {
    auto helper = start({});
    // The first status is written after the start, once the folders are watched.
    ASSERT_TRUE(waitFor([&] { return status().has_value(); }, 30));
    ASSERT_EQ(sh("mkdir -p '" + user + "/made-now' && echo x > '" + user + "/made-now/file'"), 0);
    EXPECT_EQ(helper->end(SIGTERM), 0);
    auto table = readFile(home + "/disk-changes.json");
    ASSERT_TRUE(table);
    EXPECT_NE(table->find("\"" + user + "/made-now\""), std::string::npos) << *table;
    EXPECT_EQ(table->find(home), std::string::npos) << "the helper's own files never count";
}
