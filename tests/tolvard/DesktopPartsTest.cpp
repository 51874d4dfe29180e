// The desktop's own processes are never offered, suggested, announced or slowed, whatever their
// names: here the notification server is a real program of the test's own on a private session
// bus, with a desktop entry, holding the most memory, and the bus says which process owns the
// service. Skips when dbus-daemon is not installed (scripts/setup installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "ChildProcess.hpp"
#include "HelperInProcess.hpp"
#include "OnlyTheseProcesses.hpp"
#include "PrivateBus.hpp"
#include "RecordingProcessControl.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "apps/RunningApps.hpp"
#include "desktop/DesktopBus.hpp"
#include "foundation/Command.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "notifier/NotificationCenter.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "sampling/ProcessFacts.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The live table narrowed to the test's children, each read as holding the GB the test sets.
class Weighed : public OnlyTheseProcesses {
public:
    std::map<pid_t, double> gb;
    std::optional<ProcessUsage> usage(pid_t pid, bool withSwap, UsageRefusal& refusal) override {
        auto usage = LiveProcessSource::usage(pid, withSwap, refusal);
        if (usage && gb.contains(pid)) usage->footprintBytes = usage->residentBytes = gb[pid] * 1024 * 1024 * 1024;
        return usage;
    }
};

class DesktopParts : public HelperInProcess {
protected:
    TempDir user;
    ScopedEnv userHome{"HOME", user.path()};
    ScopedEnv dataHome{"XDG_DATA_HOME", user.path() + "/.local/share"};
    std::unique_ptr<PrivateBus> bus;

    void SetUp() override {
        bus = std::make_unique<PrivateBus>(home.path());
        if (bus->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        clock = Date::now();
        config = Config{};
        config.calm.enabled = false;
    }

    // A program of the test's own under `name`, copied from `from`, started by a desktop entry.
    std::string app(const std::string& name, const std::string& entry, const std::string& from) {
        const std::string program = user / ("opt/" + name + "/" + name);
        EXPECT_EQ(sh("mkdir -p '" + user / ("opt/" + name) + "' && cp '" + from + "' '" + program + "'"), 0);
        user.write(".local/share/applications/" + name + ".desktop",
                   "[Desktop Entry]\nType=Application\nName=" + entry + "\nExec=" + program + "\n");
        return program;
    }

    std::string answer() const {
        return helper->status().events.empty() ? std::string() : helper->status().events.front().text;
    }
    std::vector<std::string> all() const {
        std::vector<std::string> texts;
        for (const auto& event : helper->status().events) texts.push_back(event.text);
        return texts;
    }
};

bool names(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

}  // namespace

TEST_F(DesktopParts, TheNotificationServerIsInNoChoiceOfferHeadsUpOrSlowing) {
    const std::string server = app("notes", "Notes Server", FAKE_NOTIFICATION_SERVER);
    const std::string other = app("other", "Other App", "/bin/sleep");
    ChildProcess notes({server, bus->address()}, {}, user / "server.out");
    ASSERT_TRUE(waitFor([&] { return slurp(user / "server.out") == "ready\n"; }, 10));
    ChildProcess otherApp({other, "1000"});
    RunningApps::shared().forget();

    // The bus names the process that owns the service, as the desktop side asks it.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus->address());
    SerialQueue queue("test.desktop-parts");
    std::unique_ptr<DesktopBus> desktop;
    std::atomic<std::int32_t> owner{0};
    std::string why;
    ASSERT_TRUE(queue.sync([&] {
        desktop = std::make_unique<DesktopBus>(queue, false);
        desktop->center()->serverProcess = [&](std::optional<std::int32_t> pid) { owner = pid.value_or(-1); };
        return desktop->connect(&why);
    })) << why;
    ASSERT_TRUE(waitFor([&] { return owner == notes.pid(); }, 20)) << owner;

    auto table = std::make_shared<Weighed>();
    table->only = {notes.pid(), otherApp.pid()};
    table->gb = {{notes.pid(), 3}, {otherApp.pid(), 1.5}};  // the server holds the most
    auto acts = std::make_shared<RecordingProcessControl>();
    for (pid_t pid : table->only) acts->starts[pid] = *processStart(pid);
    acts->knownOnly = true;
    useLiveProcesses(table, acts);
    make();
    // Pinned with its start, as the desktop side hands it over.
    helper->noteNotificationServer(ProcessRef{owner, *processStart(owner)});

    for (bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "a panel shows the menu" : "no tray");
        helper->noteTray(tray);
        helper->step(steps::sample);
        helper->handle(Command::plain(Command::Kind::freeNow));
        ASSERT_TRUE(helper->status().freeChoices) << answer();
        std::set<std::int32_t> offered;
        for (const auto& choice : helper->status().freeChoices->choices)
            offered.insert(choice.pids.begin(), choice.pids.end());
        // The other app is offered: the server is left out by what it is, not for want of memory.
        EXPECT_TRUE(offered.contains(otherApp.pid())) << answer();
        EXPECT_FALSE(offered.contains(notes.pid())) << answer();
        EXPECT_EQ(answer().find("Notes Server"), std::string::npos) << answer();
        // The menu lists no apps: the answer never sends there for one, tray or not.
        EXPECT_NE(answer().find("quit Other App (1.5 GB) once its work is saved"), std::string::npos) << answer();
        EXPECT_EQ(answer().find("Tolvar's menu"), std::string::npos) << answer();
    }

    // Memory runs short and the server grows fast: the other app is suggested, the server neither
    // suggested, announced nor slowed.
    system->pressure = MemoryPressure::critical;
    for (int i = 0; i < 4; ++i) {
        table->gb[notes.pid()] += 2;
        advance(10);
        helper->step(steps::sample);
    }
    EXPECT_TRUE(names(all(), "save your work and quit other (1.5 GB).")) << ::testing::PrintToString(all());
    EXPECT_FALSE(names(all(), "Notes Server")) << ::testing::PrintToString(all());
    EXPECT_FALSE(names(all(), "notes")) << ::testing::PrintToString(all());
    EXPECT_FALSE(helper->status().headsUp);
    for (const auto& act : acts->acts) EXPECT_NE(act.process.pid, notes.pid()) << "never acted on";
    EXPECT_TRUE(std::none_of(helper->status().stale.begin(), helper->status().stale.end(),
                             [&](const StaleItem& item) { return item.pid == notes.pid(); }));
    EXPECT_TRUE(notes.running());

    queue.sync([&] { desktop.reset(); });
}
