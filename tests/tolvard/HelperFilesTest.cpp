/*
 * Runs the helper on real files in a temporary home (settings, requests, saved records) and checks
 * what it writes, moves aside or leaves alone, and what its events say. A test puts a file in
 * place, builds a helper over it, drives it with start, tick, handle or watchCommands, then reads
 * the files and events back. Two kinds of trouble are kept apart: content that doesn't parse is
 * moved aside before a save, while a file that can't be read at all stays and isn't replaced. A
 * settings file edited after the start gets a later modification time, so that the helper reads it
 * again.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <functional>

#include "ChildProcess.hpp"
#include "HelperInProcess.hpp"
#include "TempHome.hpp"
#include "cleanup/TidySoon.hpp"
#include "disk/SizeCache.hpp"
#include "drill/ChangeTable.hpp"
#include "foundation/ActiveDays.hpp"
#include "foundation/Command.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "relief/Notices.hpp"
#include "sampling/SlowedStore.hpp"
#include "services/ServicePids.hpp"

using namespace tolvar;
using tolvar::test::slurp;

namespace {

// A settings file with the user's service and one typo: a text where a number belongs.
const std::string withTypo =
    R"({"setup":{"done":true},"services":[{"id":"web","name":"Web","command":["npm","start"]}],)"
    R"("alerts":{"cpuPercent":"ninety"}})";

// Helpers that read the settings file as each test leaves it.
class HelperFiles : public test::HelperInProcess {
protected:
    std::unique_ptr<Helper> makeHelper() { return newHelper(); }
    static int eventsWith(const Helper& helper, const std::string& part) {
        const auto& events = helper.status().events;
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const Event& e) { return e.text.find(part) != std::string::npos; }));
    }
    // Gives the file a modification time of its own, as an edit a while later would.
    static void touchLater(const std::string& path, double seconds) {
        // utime takes whole seconds, so the fraction is cut: from 100.9 a shift of 2 gives 102.
        // Shift by at least 1, as 100.2 with a shift of 0.5 would give 100, before the date it
        // started from.
        auto date = lastModified(path).value_or(Date{0});
        utimbuf times{static_cast<time_t>(date.seconds + seconds), static_cast<time_t>(date.seconds + seconds)};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
};

}  // namespace

TEST_F(HelperFiles, AConfigFileThatCannotBeReadIsMovedAsideBeforeTheHelperWritesOverIt) {
    const std::string config = Paths::config();
    // Starts with no settings file, then writes the typo. Nothing has read the edit when this
    // returns, so in the third case the request's own save has to find it.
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
        // Checked before any request: meeting the typo may bring an event, but the file moves only
        // when a save is about to replace it.
        EXPECT_EQ(slurp(config), withTypo) << c.how << ": reading never writes";

        // This request changes the settings and so forces a save, which first moves the damaged
        // file, with the user's services in it, aside.
        helper->handle(Command::keep("cli:a"));
        EXPECT_EQ(slurp(asidePath(config)), withTypo) << c.how << ": the user's services are kept";
        EXPECT_EQ(eventsWith(*helper, "Moved the settings file that could not be read to " + asidePath(config)), 1)
            << c.how << ": an event says where";
        Config::Loaded saved = Config::load(config);
        EXPECT_TRUE(saved.read) << c.how;
        EXPECT_EQ(saved.config.agents.keep, std::vector<std::string>{"cli:a"}) << c.how;

        // Once moved aside, later saves write over the helper's own sound file only.
        helper->handle(Command::keep("cli:b"));
        EXPECT_EQ(slurp(asidePath(config)), withTypo) << c.how;
        // The count stays 1: a second event would mean the helper had moved aside the file it
        // wrote itself.
        EXPECT_EQ(eventsWith(*helper, "Moved the settings file that could not be read to " + asidePath(config)), 1)
            << c.how;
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
    // Mode 0777 lets every user of the machine put requests here, so the helper refuses the whole
    // folder, even though the request file itself is 0600.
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
    // A tick is enough, without a new start: the request that waited is carried out and its file
    // removed, and the old refusal isn't told again.
    helper->tick();
    EXPECT_TRUE(helper->status().pausedUntil);
    EXPECT_FALSE(fileExists(Paths::commands() + "/pause.5"));
    EXPECT_EQ(eventsWith(*helper, "Requests are not taken: "), 1);
}

// Every record kept in a file, read and written again as the helper does.
TEST_F(HelperFiles, EveryStoreKeepsWhatItCannotReadAndEveryEarlierCopy) {
    // Each entry loads the file and saves again; results are discarded because the files left
    // behind are what is judged. The last one takes off the 5 characters of .json, as
    // Notices::record is given the .md path while the record checked here is the .json beside it.
    struct Record {
        const char* name;
        std::function<void(const std::string&)> loadAndSave;
    } records[] = {
        {"disk-sizes.json", [](const std::string& p) { (void)SizeCache::load(p).save(p); }},
        {"disk-changes.json", [](const std::string& p) { (void)ChangeTable::load(p).save(p); }},
        {"tidy-soon.json", [](const std::string& p) { (void)TidySoon::load(p).save(p); }},
        {"slowed.json", [](const std::string& p) { (void)SlowedStore::save(p, SlowedStore::load(p)); }},
        {"active-days.json", [](const std::string& p) { (void)ActiveDays::load(p).save(p); }},
        {"config.json", [](const std::string& p) { (void)Config::load(p).config.save(p); }},
        {"services.pids.json", [](const std::string& p) { ServicePids::save(ServicePids::load(p), p); }},
        {"STOPPED-BY-TOLVAR.md.json",
         [](const std::string& p) {
             (void)Notices::record("x", "y", std::nullopt, Date{1.8e9}, p.substr(0, p.size() - 5));
         }},
    };
    const bool root = ::geteuid() == 0;  // reads a file whatever its mode
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        const std::string path = home.path() + "/" + r.name;
        // The pattern also takes numbered copies such as .unreadable.2, so the next scenario
        // starts without them.
        auto clear = [&] { test::shOut("rm -rf '" + path + "' '" + path + "'.unreadable*"); };

        // Damaged, with a copy from an earlier time already aside: both are kept.
        clear();
        // The first name for a copy is taken here, so the damaged file must go to .unreadable.2;
        // moving it to .unreadable would lose the earlier copy.
        home.write(std::string(r.name) + ".unreadable", "the earlier one", 0600);
        home.write(r.name, "{damaged", 0600);
        r.loadAndSave(path);
        EXPECT_EQ(slurp(path + ".unreadable"), "the earlier one");
        EXPECT_EQ(slurp(path + ".unreadable.2"), "{damaged");
        EXPECT_TRUE(fileExists(path));
        EXPECT_NE(slurp(path), "{damaged");

        // What cannot be read at all is not damaged: it stays where it is, and nothing replaces it.
        clear();
        // Opening a FIFO for reading normally waits until someone opens it for writing, so a load
        // that simply opened the path would hang here.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        r.loadAndSave(path);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_FALSE(fileExists(path + ".unreadable"));
        if (!root) {
            clear();
            home.write(r.name, "a file of the user's, locked", 0000);
            r.loadAndSave(path);
            // Reading the file back needs the permission again; the load and save under test are
            // done by now.
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
            EXPECT_EQ(slurp(path), "a file of the user's, locked");
            EXPECT_FALSE(fileExists(path + ".unreadable"));
        }
        clear();
    }
}

TEST_F(HelperFiles, ASettingsFileThatCannotBeReadIsNotWrittenOverAndTheEventSaysWhy) {
    ASSERT_EQ(::mkfifo(Paths::config().c_str(), 0600), 0);
    auto helper = makeHelper();
    // The same rule as for the stores above, seen through the helper: the failed save becomes one
    // event with the path and the reason.
    helper->handle(Command::keep("cli:a"));
    struct stat st {};
    ASSERT_EQ(::lstat(Paths::config().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(eventsWith(*helper, "Couldn't save the settings: " + Paths::config() +
                                      " is not a regular file; it is "
                                      "left as it is, not written over"),
              1);
}

TEST_F(HelperFiles, RequestsTakenTogetherWriteTheSettingsAndTheTidyListOnce) {
    ASSERT_TRUE(Config{}.save(Paths::config()));
    auto helper = makeHelper();
    constexpr int keeps = 200;
    for (int i = 0; i < keeps; ++i) {
        Command keep = Command::keep("cli:s" + std::to_string(i));
        // Even numbers become keeps for a limited time and odd ones stay plain keeps, 100 of each,
        // so the batch touches both lists in the settings.
        if (i % 2 == 0) {
            keep.kind = Command::Kind::keepFor;
            keep.text = "session:cli:s" + std::to_string(i);
            keep.number = 3;
        }
        home.write("commands/" + keep.fileName(), "a test", 0600);
    }
    // Each write of a whole file ends with its rename into place.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Set up after the settings were saved and before the requests are taken, so only the helper's
    // renames count. The watch covers the home folder itself, not the commands folder below it.
    ASSERT_GE(::inotify_add_watch(watch, home.path().c_str(), IN_MOVED_TO), 0);
    helper->watchCommands();
    std::map<std::string, int> written;
    alignas(inotify_event) char buffer[1 << 16];
    // The descriptor is non-blocking, so read returns -1 once no events are left and the loop
    // ends.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len) ++written[event->name];
            // Records vary in length: the fixed part plus len bytes of name with its padding.
            // Stepping by the fixed part alone would land inside a name.
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    // A missing name reads as 0 here, so a file that was not written at all fails as well as one
    // written 200 times.
    EXPECT_EQ(written["config.json"], 1);
    EXPECT_EQ(written["tidy-soon.json"], 1);
    Config saved = Config::load(Paths::config()).config;
    EXPECT_EQ(saved.agents.keep.size() + saved.agents.keepUntil.size(), static_cast<size_t>(keeps));
}

// Run as root, the helper acts on every program root runs: it says so once, at start.
TEST_F(HelperFiles, AHelperRunAsRootSaysSoOnceAtStart) {
    auto helper = makeHelper();
    helper->start();
    helper->tick();
    helper->tick();
    const std::string root =
        "Tolvar runs as root, so it may slow down and stop the programs root runs, the system's services among them, "
        "as the settings allow; other users' programs it leaves alone. Run it as your own user to have it look "
        "after your programs";
    // Depends on who runs the tests: 1 as root, 0 otherwise. The short phrase in the next check
    // would also catch a second event in other words.
    EXPECT_EQ(eventsWith(*helper, root), ::geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(eventsWith(*helper, "runs as root"), ::geteuid() == 0 ? 1 : 0);
}

// A start on a file without a "setup" section says once which automatic actions that turns on and
// the keys that turn them off; read again unchanged, it is not said again.
TEST_F(HelperFiles, AFileWithoutASetupSectionSaysOnceWhatThatTurnsOn) {
    const std::string config = Paths::config();
    home.write("config.json", R"({"agents":{"stopIdle":false},"calm":{"enabled":false}})", 0600);
    auto helper = makeHelper();
    helper->start();
    const std::string told =
        "config.json has no \"setup\" section, so Tolvar reads it as set up before that section existed, which "
        "turns on stopping idle local AI servers while the computer is close to freezing (freeze.stopIdle), "
        "shutting down idle emulators (devices.stopIdle), stopping what finished coding sessions left running "
        "(cleanup.enabled), clearing caches when less than 20 GB is free (care.cleanCachesBelowGB), clearing "
        "Docker's build cache when the disk is low (docker.clearWhenDiskLow). Each turns off with its key in the "
        "file set to false (care.cleanCachesBelowGB to 0); with \"setup\": {\"done\": true} in the file all of "
        "them are off unless it turns them on";
    EXPECT_EQ(eventsWith(*helper, told), 1) << helper->status().events.front().text;
    // The same settings with the two sections swapped: the text and the date change, so the file
    // is read again, but what it means doesn't.
    home.write("config.json", R"({"calm":{"enabled":false},"agents":{"stopIdle":false}})", 0600);
    touchLater(config, 5);
    helper->tick();
    EXPECT_EQ(eventsWith(*helper, "has no \"setup\" section"), 1);
    home.write("config.json", R"({"setup":{"done":true},"calm":{"enabled":false}})", 0600);
    // Writing the file gives it a new date, so the shift grows from 5 to 10 to keep this date
    // apart from the last one.
    touchLater(config, 10);
    helper->tick();
    EXPECT_EQ(eventsWith(*helper, "has no \"setup\" section"), 1);
}

// A first start on settings that don't read says the defaults are in force and which of them act
// on their own; keys Tolvar doesn't know are named once, in one event.
TEST_F(HelperFiles, SettingsThatDoNotReadOrHoldUnknownKeysAreToldAsTheyAre) {
    const std::string config = Paths::config();
    home.write("config.json", withTypo, 0600);
    auto helper = makeHelper();
    helper->start();
    EXPECT_EQ(
        eventsWith(*helper,
                   "The settings could not be read (" + config +
                       " is not a configuration Tolvar can read: alerts.cpuPercent: a number, not \"ninety\"), "
                       "so Tolvar runs on its defaults until the file reads; with them, Tolvar acts on its own by "
                       "slowing the busiest programs while the computer is hot or busy (calm.enabled), slowing "
                       "programs whose memory grows fast while the computer is close to freezing "
                       "(freeze.enabled), unloading idle local AI models (bigAI.unloadIdleOllama). The services "
                       "in the file don't start until it reads"),
        1)
        << helper->status().events.front().text;
    EXPECT_EQ(eventsWith(*helper, "goes on as it is"), 0);
    // Changed and still not readable: it has no good settings to keep, so still its defaults.
    home.write("config.json", withTypo + " ", 0600);
    // The space after the closing brace leaves the typo as it was, so this is a changed file that
    // fails for the same reason.
    touchLater(config, 2);
    helper->tick();
    EXPECT_EQ(eventsWith(*helper,
                         "), so Tolvar goes on with its defaults: the services in the file don't start "
                         "until the file reads; before it saves settings"),
              1);
    EXPECT_EQ(eventsWith(*helper, "goes on as it is"), 0);

    // Keys are given by their path, with the index for a list: nmae in the first service is
    // services[0].nmae.
    const std::string unknown =
        "config.json has keys Tolvar doesn't know, so it ignores them (a misspelt name?): "
        "calm.enabeld, services[0].nmae";
    home.write("config.json", R"({"setup":{"done":true},"calm":{"enabeld":false},"services":[{"nmae":"x"}]})", 0600);
    touchLater(config, 5);
    helper->tick();
    EXPECT_EQ(eventsWith(*helper, unknown), 1);
    // Read again with the same keys: not named again.
    home.write("config.json", R"({"setup":{"done":true},"calm":{"enabeld":true},"services":[{"nmae":"x"}]})", 0600);
    // Only the value of enabeld differs from the last file; the names of the unknown keys are the
    // same, so nothing more is said.
    touchLater(config, 10);
    helper->tick();
    EXPECT_EQ(eventsWith(*helper, unknown), 1);
    EXPECT_TRUE(helper->config().calm.enabled) << "the unknown key is ignored";
    EXPECT_EQ(eventsWith(*helper, "Tolvar doesn't know"), 1);
}
