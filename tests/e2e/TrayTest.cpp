// The real helper's tray menu on a private session bus, read and clicked by a fake panel the way
// a desktop's tray does. Skips when dbus-daemon is not installed (scripts/setup installs it).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "FakeTrayWatcher.hpp"
#include "HelperProcess.hpp"
#include "PrivateBus.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Date.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Entry = FakeTrayWatcher::Entry;

namespace {

class Tray : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<PrivateBus> bus;

    void SetUp() override {
        bus = std::make_unique<PrivateBus>(home.path());
        if (bus->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    }

    // The helper with its menu, on the private bus, without a display.
    std::map<std::string, std::string> withMenu() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"DISPLAY", ""}, {"TOLVAR_NO_MENU", ChildProcess::unset}};
    }

    // The menu once it holds an entry with that label.
    std::optional<Entry> menuWith(FakeTrayWatcher& watcher, const std::string& label) {
        std::optional<Entry> menu;
        waitFor(
            [&] {
                menu = watcher.layout();
                return menu && menu->find(label);
            },
            30);
        if (!menu || !menu->find(label)) return std::nullopt;
        return menu;
    }

    // Opens the submenu that holds the entry as a panel does, then clicks the entry.
    bool click(FakeTrayWatcher& watcher, const std::string& parent, const std::string& label) {
        auto menu = menuWith(watcher, label);
        if (!menu || !menu->find(parent)) return false;
        auto shown = watcher.openSubmenu(*menu->find(parent));
        return shown && shown->find(label) && watcher.click(shown->find(label)->id);
    }

    std::optional<Date> pausedUntil() const {
        auto status = Status::load(home.path() + "/status.json");
        return status ? status->pausedUntil : std::nullopt;
    }
};

bool near(std::optional<Date> until, double secondsAhead) {
    return until && std::abs((*until - Date::now()) - secondsAhead) < 300;
}

}  // namespace

TEST_F(Tray, AFreshHelpersMenuAndItsPauseChoices) {
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    HelperProcess helper(home.path(), withMenu());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor([&] { return !watcher.registered().empty(); }, 30));

    auto menu = menuWith(watcher, "All good");
    ASSERT_TRUE(menu);
    const auto labels = menu->labels();
    ASSERT_TRUE(menu->after("All good"));
    EXPECT_EQ(menu->after("All good")->label(), "Nothing needs a look");
    EXPECT_FALSE(menu->after("All good")->enabled());
    EXPECT_TRUE(menu->find("All good")->enabled());
    std::regex readings("CPU \\d+% · Memory \\d+%");
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
        return std::regex_match(l, readings);
    })) << ::testing::PrintToString(labels);
    ASSERT_TRUE(menu->find("Free Memory Now"));
    EXPECT_TRUE(menu->find("Free Memory Now")->enabled());
    EXPECT_TRUE(menu->find("_Settings…"));
    for (const auto& l : labels) EXPECT_EQ(l.find("Quit Tolvar"), std::string::npos) << l;
    EXPECT_EQ(watcher.tooltip(), "Tolvar: all good");
    EXPECT_EQ(watcher.iconPixmaps().size(), 4u);

    ASSERT_TRUE(click(watcher, "Pause Automatic Actions", "For 1 Hour"));
    ASSERT_TRUE(waitFor([&] { return pausedUntil().has_value(); }, 30)) << helper.events();
    EXPECT_TRUE(near(pausedUntil(), 3600));
    EXPECT_EQ(helper.count("Paused automatic actions until"), 1u) << helper.events();
    EXPECT_TRUE(menuWith(watcher, "Automatic Actions Paused"));
    // The first reading measures the processors: on a busy machine the headline may ask for a look.
    const std::string paused = watcher.tooltip().value_or("");
    EXPECT_TRUE(std::regex_match(paused, std::regex("Tolvar: (all good|needs a look), automatic actions paused")))
        << paused;

    ASSERT_TRUE(click(watcher, "Automatic Actions Paused", "Pause 1 More Hour"));
    ASSERT_TRUE(waitFor([&] { return near(pausedUntil(), 7200 - 60); }, 30)) << helper.events();
    EXPECT_EQ(helper.count("Paused automatic actions until"), 2u);

    ASSERT_TRUE(click(watcher, "Automatic Actions Paused", "Resume Now"));
    ASSERT_TRUE(waitFor([&] { return helper.logged("Automatic actions are back on"); }, 30)) << helper.events();
    EXPECT_TRUE(waitFor([&] { return !pausedUntil(); }, 30));
    EXPECT_TRUE(menuWith(watcher, "Pause Automatic Actions"));
}

TEST_F(Tray, AServiceThatCannotStartLeadsTheHeadline) {
    Config config = quietConfig();
    Service demo("demo", "demo");  // no command: it fails at once
    config.services = {demo};
    ASSERT_TRUE(config.save(home.path() + "/config.json").ok());
    home.write("services.pids.json", "[]");
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    HelperProcess helper(home.path(), withMenu());
    ASSERT_TRUE(helper.started());

    auto menu = menuWith(watcher, "Demo isn't running");
    ASSERT_TRUE(menu) << helper.events();
    EXPECT_EQ(menu->children.front().label(), "Demo isn't running");
    EXPECT_EQ(menu->after("Demo isn't running")->label(), "Something's wrong");
    EXPECT_TRUE(menu->find("On watch"));
    EXPECT_TRUE(waitFor([&] { return watcher.tooltip() == "Tolvar: something's wrong"; }, 30));
    EXPECT_EQ(watcher.iconPixmaps().size(), 4u);

    // Its row opens, and a restart is asked for from there.
    ASSERT_TRUE(menuWith(watcher, "demo"));
    ASSERT_TRUE(click(watcher, "demo", "Restart"));
    EXPECT_TRUE(waitFor([&] { return helper.logged("Restarting demo (asked from Tolvar's menu)"); }, 30))
        << helper.events();
}

TEST_F(Tray, TheBusDaemonEndingLeavesTheHelperRunningAndSaysSoOnce) {
    auto watcher = std::make_unique<FakeTrayWatcher>(bus->address());
    ASSERT_TRUE(watcher->ready());
    HelperProcess helper(home.path(), withMenu());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(menuWith(*watcher, "All good"));
    watcher.reset();
    bus.reset();  // the daemon is ended

    ASSERT_TRUE(waitFor([&] { return helper.logged("The session bus is gone"); }, 30)) << helper.events();
    ::sleep(5);
    // Still there, and still answering.
    helper.ask("askaccess");
    ASSERT_TRUE(waitFor([&] { return helper.logged("asks no accessibility permission"); }, 30)) << helper.events();
    EXPECT_EQ(helper.count("The session bus is gone, so Tolvar's menu and notifications aren't shown"), 1u)
        << helper.events();
    EXPECT_FALSE(helper.logged("The tray is missing")) << helper.events();
    EXPECT_EQ(helper.end(SIGTERM), 0);
    EXPECT_TRUE(helper.logged("Tolvar stopping")) << helper.events();
}

TEST_F(Tray, WithoutAWatcherOneEventSaysSoAndTheItemRegistersWhenOneAppears) {
    HelperProcess helper(home.path(), withMenu());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor([&] { return helper.logged("The tray is missing"); }, 30)) << helper.events();
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(waitFor([&] { return !watcher.registered().empty(); }, 30));
    EXPECT_TRUE(menuWith(watcher, "All good"));
    EXPECT_EQ(helper.count("The tray is missing"), 1u);
}

TEST_F(Tray, WithNoSessionBusAtAllTheTrayIsMissingAndNoBusLibraryIsLoaded) {
    TempDir emptyRuntime;
    // Neither an address nor a runtime folder; then a runtime folder that holds no bus.
    for (const std::string& runtime : {std::string(ChildProcess::unset), emptyRuntime.path()}) {
        // Without a runtime folder named, the user's own under /run/user is the bus: never this
        // machine's real one.
        if (runtime == ChildProcess::unset &&
            access(("/run/user/" + std::to_string(getuid()) + "/bus").c_str(), F_OK) == 0)
            continue;
        TempHome own;
        HelperProcess helper(own.path(), {{"DBUS_SESSION_BUS_ADDRESS", ChildProcess::unset},
                                          {"XDG_RUNTIME_DIR", runtime},
                                          {"DISPLAY", ""},
                                          {"TOLVAR_NO_MENU", ChildProcess::unset}});
        ASSERT_TRUE(helper.started());
        ASSERT_TRUE(waitFor([&] { return helper.logged("The tray is missing"); }, 30)) << helper.events();
        EXPECT_TRUE(helper.logged("no session bus")) << helper.events();
        EXPECT_EQ(slurp("/proc/" + std::to_string(helper.pid()) + "/maps").find("libsystemd"), std::string::npos)
            << runtime;
    }
}

TEST_F(Tray, WithNoMenuNothingRegisters) {
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    auto env = withMenu();
    env["TOLVAR_NO_MENU"] = "1";
    HelperProcess helper(home.path(), env);
    ASSERT_TRUE(helper.started());
    // A request answered shows the helper had every chance to register first.
    helper.ask("askaccess");
    ASSERT_TRUE(waitFor([&] { return helper.logged("asks no accessibility permission"); }, 30)) << helper.events();
    EXPECT_EQ(helper.count("asks no accessibility permission"), 1u);
    EXPECT_TRUE(watcher.registered().empty());
    EXPECT_FALSE(helper.logged("The tray is missing"));
}

TEST_F(Tray, TheProbePrintsItsLineOnlyWhenAsked) {
    TempDir other;
    auto probing = withMenu();
    probing["TOLVAR_PROBE"] = "";
    HelperProcess quiet(other.path(), withMenu());
    HelperProcess helper(home.path(), probing);
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor(
        [&] { return slurp(home.path() + "/out.txt").find("PROBE menu ready in: ") != std::string::npos; }, 40));
    std::regex line("PROBE menu ready in: median \\d+ ms, p95 \\d+ ms, slowest \\d+ ms \\(\\d+ clicks\\)\n");
    EXPECT_TRUE(std::regex_search(slurp(home.path() + "/out.txt"), line)) << slurp(home.path() + "/out.txt");
    // The other helper has run as long without the variable.
    EXPECT_EQ(slurp(other.path() + "/out.txt").find("PROBE"), std::string::npos);
}

TEST_F(Tray, AStoppedAppIsOfferedFirstToForceQuitAndTolvarNever) {
    // Two apps from the user's desktop entries: a program of its own folder that starts two
    // workers from that folder, and another one; and an entry that starts Tolvar itself.
    // Program names of this run's own: apps are also known by program name, and another run of
    // this test on the machine must not show up in this one's menu.
    const std::string tag = home.path().substr(home.path().rfind('-') + 1);
    const std::string folder = home.path() + "/opt/demoapp";
    const std::string otherFolder = home.path() + "/opt/otherapp";
    const std::string demoProgram = folder + "/demoapp-" + tag, otherProgram = otherFolder + "/otherapp-" + tag;
    ASSERT_EQ(sh("mkdir -p '" + folder + "' '" + otherFolder + "' && cp /bin/sh '" + demoProgram +
                 "' && cp /bin/sleep '" + folder + "/demoapp-worker' && cp /bin/sleep '" + otherProgram + "'"),
              0);
    home.write(".local/share/applications/demo.desktop",
               "[Desktop Entry]\nType=Application\nName=Demo App\nExec=" + demoProgram + " %U\n");
    home.write(".local/share/applications/other.desktop",
               "[Desktop Entry]\nType=Application\nName=Other App\nExec=" + otherProgram + "\n");
    home.write(".local/share/applications/tolvar.desktop",
               std::string("[Desktop Entry]\nType=Application\nName=Tolvar\nExec=") + TOLVAR_BINARY + "\n");
    const std::string workers = home.path() + "/workers.txt";
    const std::string worker = "'" + folder + "/demoapp-worker' 1000 & echo $! >> '" + workers + "'; ";
    ChildProcess demo({demoProgram, "-c", worker + worker + "wait"});
    // The workers outlive a killed shell: they are ended by their pids when the test ends.
    struct EndWorkers {
        std::string file;
        ~EndWorkers() {
            std::istringstream pids(slurp(file));
            for (pid_t pid; pids >> pid;)
                if (pid > 1) ::kill(pid, SIGKILL);
        }
    } endWorkers{workers};
    ChildProcess other({otherProgram, "1000"});
    Config config = quietConfig();
    config.freeze.watchHangs = true;
    config.freeze.hangSeconds = 1;
    ASSERT_TRUE(config.save(home.path() + "/config.json").ok());
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    auto env = withMenu();
    env["XDG_DATA_HOME"] = home.path() + "/.local/share";
    HelperProcess helper(home.path(), env);
    ASSERT_TRUE(helper.started());

    auto offered = [&](const std::string& first) {
        auto menu = watcher.layout();
        if (!menu || !menu->find("Force Quit an App")) return false;
        const auto& offers = menu->find("Force Quit an App")->children;
        return !offers.empty() && offers.front().label() == first;
    };
    ASSERT_TRUE(waitFor([&] { return offered("Demo App…"); }, 60));
    // Both apps, by name; never Tolvar.
    auto menu = watcher.layout();
    auto labels = menu->find("Force Quit an App")->labels();
    EXPECT_EQ(labels, (std::vector<std::string>{"Demo App…", "Other App…"}));

    // An app is judged only once a check has found it answering: the first check covers every app.
    ASSERT_TRUE(waitFor(
        [&] {
            auto status = Status::load(home.path() + "/status.json");
            return status && status->hangWatch == HangWatch::on && status->wakeups.value_or(0) >= 3;
        },
        60));
    ASSERT_EQ(::kill(other.pid(), SIGSTOP), 0);
    // A hung app comes first, marked as not responding.
    ASSERT_TRUE(waitFor(
        [&] {
            auto m = watcher.layout();
            if (!m || !m->find("Force Quit an App")) return false;
            const Entry& offers = *m->find("Force Quit an App");
            return offers.labels() == std::vector<std::string>{"Other App…", "Not responding", "Demo App…"};
        },
        120))
        << ::testing::PrintToString(watcher.layout() ? watcher.layout()->labels() : std::vector<std::string>{})
        << helper.events();
    ::kill(other.pid(), SIGCONT);
}

// The program that owns the notification service is part of the desktop whatever its name: a
// real one of the test's own, under a name no list holds, is never offered to force quit.
TEST_F(Tray, TheNotificationServerIsNeverOfferedToForceQuitWhateverItsName) {
    const std::string tag = home.path().substr(home.path().rfind('-') + 1);
    const std::string folder = home.path() + "/opt/notes";
    const std::string serverProgram = folder + "/notes-" + tag, otherProgram = folder + "/other-" + tag;
    ASSERT_EQ(sh("mkdir -p '" + folder + "' && cp '" FAKE_NOTIFICATION_SERVER "' '" + serverProgram +
                 "' && cp /bin/sleep '" + otherProgram + "'"),
              0);
    home.write(".local/share/applications/notes.desktop",
               "[Desktop Entry]\nType=Application\nName=Notes Server\nExec=" + serverProgram + "\n");
    home.write(".local/share/applications/other.desktop",
               "[Desktop Entry]\nType=Application\nName=Other App\nExec=" + otherProgram + "\n");
    ChildProcess server({serverProgram, bus->address()}, {}, home.path() + "/server.out");
    ASSERT_TRUE(waitFor([&] { return slurp(home.path() + "/server.out") == "ready\n"; }, 10));
    ChildProcess other({otherProgram, "1000"});
    writeQuietConfig(home.path());
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    auto env = withMenu();
    env["XDG_DATA_HOME"] = home.path() + "/.local/share";
    HelperProcess helper(home.path(), env);
    ASSERT_TRUE(helper.started());

    // A few rounds in, with the other app offered, the server is still not.
    ASSERT_TRUE(waitFor(
        [&] {
            auto status = Status::load(home.path() + "/status.json");
            auto menu = watcher.layout();
            return status && status->wakeups.value_or(0) >= 3 && menu && menu->find("Other App…");
        },
        60));
    auto menu = watcher.layout();
    ASSERT_TRUE(menu && menu->find("Force Quit an App"));
    EXPECT_EQ(menu->find("Force Quit an App")->labels(), std::vector<std::string>{"Other App…"});
    EXPECT_TRUE(server.running());
}

// Nor is it stopped or slowed when asked by its pid.
TEST_F(Tray, TheNotificationServerIsNeverStoppedOrSlowed) {
    const std::string program = home.path() + "/notes-" + home.path().substr(home.path().rfind('-') + 1);
    ASSERT_EQ(sh("cp '" FAKE_NOTIFICATION_SERVER "' '" + program + "'"), 0);
    ChildProcess server({program, bus->address()}, {}, home.path() + "/server.out");
    ASSERT_TRUE(waitFor([&] { return slurp(home.path() + "/server.out") == "ready\n"; }, 10));
    writeQuietConfig(home.path());
    HelperProcess helper(home.path(), withMenu());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor(
        [&] {
            auto status = Status::load(home.path() + "/status.json");
            return status && status->wakeups.value_or(0) >= 2;
        },
        60));

    const std::string pid = std::to_string(server.pid());
    helper.ask("stopwork." + pid);
    ASSERT_TRUE(waitFor([&] { return ::access((home.path() + "/commands/stopwork." + pid).c_str(), F_OK) != 0; }, 30));
    // The requests are carried out one after the other: once the second is answered, the first was.
    helper.ask("calm." + pid);
    ASSERT_TRUE(waitFor([&] { return helper.logged("Couldn't slow down "); }, 30)) << helper.events();
    EXPECT_TRUE(helper.logged(": it is part of the desktop")) << helper.events();
    EXPECT_FALSE(helper.logged("Stopped ")) << helper.events();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(slurp("/proc/" + pid + "/stat").find(") T "), std::string::npos);
}

// A force quit chosen in the menu and confirmed in its question: the app is killed, and the log
// has one line for it, naming what was quit and who asked.
TEST_F(Tray, AForceQuitFromTheMenuIsOneLineOfTheLogNamingWhatAndWhoAsked) {
    const std::string tag = home.path().substr(home.path().rfind('-') + 1);
    const std::string folder = home.path() + "/opt/other";
    const std::string program = folder + "/other-" + tag;
    ASSERT_EQ(sh("mkdir -p '" + folder + "' && cp /bin/sleep '" + program + "'"), 0);
    home.write(".local/share/applications/other.desktop",
               "[Desktop Entry]\nType=Application\nName=Other App\nExec=" + program + "\n");
    ChildProcess other({program, "1000"});
    writeQuietConfig(home.path());
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    FakeNotificationServer questions(bus->address());
    ASSERT_TRUE(questions.ready());
    auto env = withMenu();
    env["XDG_DATA_HOME"] = home.path() + "/.local/share";
    HelperProcess helper(home.path(), env);
    ASSERT_TRUE(helper.started());

    ASSERT_TRUE(click(watcher, "Force Quit an App", "Other App…")) << helper.events();
    // The question is a notification whose buttons are its actions.
    std::optional<FakeNotificationServer::Call> question;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& call : questions.calls())
                if (std::find(call.actions.begin(), call.actions.end(), "confirm") != call.actions.end())
                    question = call;
            return question.has_value();
        },
        30));
    questions.invoke(question->id, "confirm");
    ASSERT_TRUE(other.waitExit(30)) << helper.events();
    ASSERT_TRUE(waitFor([&] { return helper.logged("Force quit Other App"); }, 30)) << helper.events();
    EXPECT_EQ(helper.count("Other App"), 1u) << helper.events();
    EXPECT_EQ(helper.count("Force quit Other App as asked from Tolvar's menu"), 1u) << helper.events();
}
