/*
 * Runs the real helper against a temp home whose files a test disturbs, either before the start or
 * while the helper runs, and checks what it repairs, clears or keeps. Each test lays out files,
 * starts the helper, may send it requests with ask(), then polls the event log and the files on
 * disk, since the helper works in a process of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "platform/FileIO.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The real helper in a temp home, started once the test has laid out the home as it likes.
class HomeFiles : public ::testing::Test {
protected:
    TempDir home;
    // Null until a test sets it, so events() and logged() may be called only after that. Declared
    // after home, it is destroyed first, while the folder still exists.
    std::unique_ptr<HelperProcess> helper;

    void start() {
        helper = std::make_unique<HelperProcess>(home.path());
        // ASSERT_TRUE needs a function returning void, and a failure here leaves start(), not the
        // test that called it.
        ASSERT_TRUE(helper->started());
    }
    std::string events() const { return helper->events(); }
    bool logged(const std::string& text) const { return helper->logged(text); }
};

}  // namespace

TEST_F(HomeFiles, TheSpoolIsWatchedAgainAfterTheCommandsFolderIsReplaced) {
    start();
    struct Case {
        const char* how;
        std::string shell;
        const char* request;
        const char* answer;
    } cases[] = {
        {"removed and made again", "rm -rf " + home / "commands" + " && mkdir -m 700 " + home / "commands", "pause.5",
         "[info] Paused automatic actions until "},
        {"moved away and made again",
         "mv " + home / "commands" + " " + home / "old-commands" + " && mkdir -m 700 " + home / "commands", "resume",
         "[info] Automatic actions are back on"},
    };
    // Both cases run against one helper and one growing log, so each waits for a different answer:
    // a repeated one would be found from the earlier round.
    for (const auto& c : cases) {
        ASSERT_EQ(sh(c.shell), 0) << c.how;
        helper->ask(c.request);
        EXPECT_TRUE(waitFor([&] { return logged(c.answer); }, 25)) << c.how << "\n" << events();
        // An empty folder shows that the request file was taken away, not just answered.
        EXPECT_TRUE(waitFor([&] { return shOut("ls -A " + home / "commands").empty(); }, 5)) << c.how;
    }
}

TEST_F(HomeFiles, TempFilesOfInterruptedWritesAreClearedAtStart) {
    // Laid out as on a person's machine: Tolvar's folder inside the home, not the home itself
    // (whose direct children the remover never takes).
    const std::string own = ".config/Tolvar/";
    std::string prefix(atomicTempPrefix);
    for (const char* folder : {"", "logs/", "commands/", "worktree-removals/"})
        home.write(own + folder + prefix + "Ab12Cd", "half a file", 0600);
    for (const char* folder : {"", "commands", "logs", "worktree-removals"})
        ::chmod((home / (own + folder)).c_str(), 0700);
    home.write(own + "notes.txt", "the user's", 0600);
    home.write(prefix + "Ab12Cd", "the home's own", 0600);
    // Not start(), which would make the temp home itself the helper's folder.
    helper = std::make_unique<HelperProcess>(home / ".config/Tolvar",
                                             std::map<std::string, std::string>{{"HOME", home.path()}});
    ASSERT_TRUE(helper->started());
    for (const char* folder : {"", "logs/", "commands/", "worktree-removals/"})
        EXPECT_FALSE(fileExists(home / (own + folder + prefix + "Ab12Cd"))) << folder;
    EXPECT_EQ(slurp(home / (own + "notes.txt")), "the user's");
    EXPECT_EQ(slurp(home / (prefix + "Ab12Cd")), "the home's own") << "outside Tolvar's folder";
}

TEST_F(HomeFiles, AConfigWithATypoSurvivesTheStartAndIsKeptAsideAtTheFirstSave) {
    const std::string typo = R"({"services":[{"id":"web","command":["npm","start"]}],"alerts":{"cpuPercent":"x"}})";
    home.write("config.json", typo, 0600);
    start();
    EXPECT_EQ(slurp(home / "config.json"), typo) << "not replaced by the defaults at start";
    // Said just after "Tolvar started", which is all the start waits for.
    ASSERT_TRUE(waitFor([&] { return logged("[warning] The settings could not be read"); }, 5)) << events();

    helper->ask("keep.cli:abc");
    ASSERT_TRUE(waitFor([&] { return fileExists(home / "config.json.unreadable"); }, 20)) << events();
    EXPECT_EQ(slurp(home / "config.json.unreadable"), typo);
    // Polled, as the moved file can be seen before its event is logged.
    EXPECT_TRUE(waitFor([&] { return logged("Moved the settings file that could not be read to "); }, 5));
    // The new file follows the move aside.
    EXPECT_TRUE(waitFor(
        [&] { return Config::load(home / "config.json").config.agents.keep == std::vector<std::string>{"cli:abc"}; },
        5));
}
