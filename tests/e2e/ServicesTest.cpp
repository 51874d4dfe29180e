// The real helper and the real tolvar tool run the user's services in a temp home. Every
// service command here is unique to its test, so no test can adopt or stop another's process,
// and each test ends the service processes it made (checked by their command line first).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ChildProcess.hpp"
#include "LoopbackServer.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "services/ServicePids.hpp"
#include "status/Answers.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;
using State = ServiceStatus::State;

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::vector<std::string> procCommandLine(pid_t pid) {
    std::string raw = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    std::string word;
    for (char c : raw) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The state letter of /proc/PID/stat and the parent; '\0' when the pid is not listed at all.
std::pair<char, pid_t> procState(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return {'\0', 0};
    std::istringstream rest(stat.substr(close + 2));
    char state = '\0';
    pid_t parent = 0;
    rest >> state >> parent;
    return {state, parent};
}

// Ended: not listed, or a zombie of a parent other than the helper (this machine's init does
// not reap what it inherits, so such a zombie is not the helper's to clear).
bool ended(pid_t pid, pid_t helper) {
    auto [state, parent] = procState(pid);
    return state == '\0' || (state == 'Z' && parent != helper);
}

class Services : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<ChildProcess> helper;
    std::vector<std::pair<pid_t, std::vector<std::string>>> made;  // service processes to end

    ~Services() override {
        if (helper) {
            helper->signal(SIGTERM);
            helper->waitExit(10);
        }
        // The services outlive the helper on purpose; the test ends its own.
        for (const auto& [pid, command] : made)
            if (procCommandLine(pid) == command) ::kill(pid, SIGKILL);
    }

    void configure(std::vector<Service> services) {
        Config config = quietConfig();
        config.services = std::move(services);
        auto saved = config.save(home / "config.json");
        ASSERT_TRUE(saved.ok()) << saved.why();
    }
    static Service svc(std::string id, std::string name, std::vector<std::string> command) {
        Service s(std::move(id), std::move(name));
        s.command = std::move(command);
        return s;
    }
    void startHelper(const std::string& name = "helper") {
        // An empty pid file: the machine's other processes are never taken for leftovers here.
        if (!fileExists(home / "services.pids.json")) home.write("services.pids.json", "[]");
        helper = std::make_unique<ChildProcess>(
            std::vector<std::string>{TOLVAR_BINARY},
            std::map<std::string, std::string>{
                {"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", ""}},
            home / (name + ".out"), home / (name + ".err"));
    }
    ToolRun tool(std::vector<std::string> args) {
        static int runs = 0;
        std::string tag = "tool" + std::to_string(++runs);
        args.insert(args.begin(), TOLVAR_BINARY);
        ChildProcess run(args, {{"TOLVAR_HOME", home.path()}}, home / (tag + ".out"), home / (tag + ".err"));
        ToolRun r;
        until([&] { return !run.running(); }, 40);
        r.status = run.waitExit(0).value_or(-1);
        r.out = slurp(home / (tag + ".out"));
        r.err = slurp(home / (tag + ".err"));
        return r;
    }
    std::string events() const { return slurp(home / "logs/events.log"); }
    size_t count(const std::string& text) const {
        std::string all = events();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // The pids of the "Started <name> (pid N)" events, in order.
    std::vector<pid_t> started(const std::string& name) const {
        std::vector<pid_t> pids;
        std::regex line("Started " + name + " \\(pid (\\d+)\\)");
        std::string all = events();
        for (std::sregex_iterator it(all.begin(), all.end(), line), end; it != end; ++it)
            pids.push_back(std::stoi((*it)[1]));
        return pids;
    }
    pid_t waitStarted(const std::string& name, size_t nth = 1, double seconds = 20) {
        until([&] { return started(name).size() >= nth; }, seconds);
        auto pids = started(name);
        return pids.size() >= nth ? pids[nth - 1] : 0;
    }
    std::optional<ServiceStatus> row(const std::string& id) const {
        auto status = Status::load(home / "status.json");
        if (!status) return std::nullopt;
        for (const auto& r : status->services)
            if (r.id == id) return r;
        return std::nullopt;
    }
    bool reaches(const std::string& id, State state, double seconds = 20) {
        return until([&] { return row(id) && row(id)->state == state; }, seconds);
    }
    bool until(const std::function<bool()>& condition, double seconds) const {
        return waitWatching(home.path(), condition, seconds);
    }
    // A command runs through a login shell that execs it: the pid shows the command only once the
    // shell has read its profile, which takes a while on a loaded machine.
    void remember(pid_t pid, std::vector<std::string> command) {
        EXPECT_TRUE(until([&] { return procCommandLine(pid) == command; }, 20)) << pid << " never ran its command";
        made.emplace_back(pid, std::move(command));
    }
};

}  // namespace

TEST_F(Services, AServiceRunsIsListedStopsAndStartsAgainByName) {
    const std::vector<std::string> command{"sleep", "1000"};
    configure({svc("web", "Web", command)});
    startHelper();
    pid_t pid = waitStarted("Web");
    ASSERT_GT(pid, 0) << events() << slurp(home / "helper.err");
    remember(pid, command);
    EXPECT_TRUE(fileExists(home / "logs/service-web.log"));
    EXPECT_EQ(procState(pid).second, helper->pid());

    ASSERT_TRUE(reaches("web", State::running));
    const std::string pad(19, ' ');
    ToolRun listed = tool({"services"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "Web" + pad + "running (pid " + std::to_string(pid) + ")\n");

    ToolRun stopped = tool({"stop", "web"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Web" + pad + "off\n");
    EXPECT_FALSE(Config::load(home / "config.json").config.services.at(0).enabled);
    // Ended and reaped by the helper: not even a zombie is left.
    EXPECT_TRUE(until([&] { return procState(pid).first == '\0'; }, 10)) << procState(pid).first;
    EXPECT_NE(events().find("Turned off Web (asked from `tolvar stop` in "), std::string::npos) << events();

    ToolRun again = tool({"start", " WEB "});
    EXPECT_EQ(again.status, 0) << again.err;
    pid_t second = waitStarted("Web", 2);
    ASSERT_GT(second, 0);
    remember(second, command);
    EXPECT_EQ(again.out, "Web" + pad + "running (pid " + std::to_string(second) + ")\n");
    EXPECT_TRUE(Config::load(home / "config.json").config.services.at(0).enabled);

    ToolRun unnamed = tool({"stop"});
    EXPECT_EQ(unnamed.status, 64);
    EXPECT_EQ(unnamed.err, "tolvar stop: which service? Web\n");
    ToolRun unknown = tool({"stop", "nope"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "tolvar: there's no service \u201cnope\u201d. Services: Web\n");
}

TEST_F(Services, AServiceThatEndsAtOnceIsStartedAgainAndAnEmptyCommandCannotStart) {
    configure({svc("crash", "Crash", {"sh", "-c", "echo crashing; exit 3"}), svc("empty", "Empty", {})});
    startHelper();
    ASSERT_GT(waitStarted("Crash"), 0) << events();
    ASSERT_TRUE(until([&] { return count("Crash stopped (code 3); starting again in 2 s") >= 1; }, 20)) << events();
    ASSERT_GT(waitStarted("Crash", 2, 10), 0) << events();
    ASSERT_TRUE(until([&] { return count("Crash stopped (code 3); starting again in 4 s") >= 1; }, 20)) << events();
    EXPECT_TRUE(until([&] { return row("crash") && row("crash")->restarts >= 2; }, 10));
    EXPECT_EQ(row("crash")->lastExit, "stopped with code 3");
    EXPECT_NE(slurp(home / "logs/service-crash.log").find("crashing\ncrashing\n"), std::string::npos);

    EXPECT_EQ(count("[alert] Can't start Empty: no command set not found"), 1u) << events();
    EXPECT_EQ(row("empty")->state, State::failed);
    EXPECT_EQ(row("empty")->lastExit, "Can't start Empty: no command set not found");
    ToolRun listed = tool({"services"});
    EXPECT_NE(listed.out.find("Empty                 failed\n"), std::string::npos) << listed.out;
}

TEST_F(Services, AServiceSeesTheToolFoldersOrItsOwnPathWhateverTheLoginProfileSets) {
    // A profile that sets PATH anew, as Debian's /etc/profile does, for whichever login shell runs.
    for (const char* profile : {".profile", ".bash_profile", ".zprofile"})
        home.write(profile, "PATH=/nowhere; export PATH\n");
    Service own = svc("own", "Own", {"printenv", "PATH"});
    own.environment = {{"PATH", "/usr/bin:/bin:/its own"}};
    configure({svc("tools", "Tools", {"printenv", "PATH"}), own});
    startHelper();
    auto firstLine = [&](const std::string& id) {
        std::string log = slurp(home / ("logs/service-" + id + ".log"));
        return log.substr(0, log.find('\n'));
    };
    ASSERT_TRUE(until([&] { return count("Tools stopped (code 0)") >= 1 && count("Own stopped (code 0)") >= 1; }, 30))
        << events() << firstLine("tools");
    EXPECT_EQ(firstLine("tools"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(firstLine("own"), "/usr/bin:/bin:/its own");
}

TEST_F(Services, AProgramThatIgnoresSigtermIsKilledAfterTheGraceOnRestartAndStop) {
    // The temp home as the shell's $0 makes the command this run's own: a copy left running by
    // an earlier run that was cut short is not taken for this service.
    const std::vector<std::string> command{"sh", "-c", "trap '' TERM; while :; do sleep 0.25; done", home.path()};
    configure({svc("stubborn", "Stubborn", command)});
    startHelper();
    pid_t first = waitStarted("Stubborn");
    ASSERT_GT(first, 0) << events();
    remember(first, command);
    ASSERT_TRUE(reaches("stubborn", State::running));

    ToolRun restarted = tool({"restart", "stubborn"});
    EXPECT_EQ(restarted.status, 0) << restarted.err;
    pid_t second = waitStarted("Stubborn", 2);
    ASSERT_GT(second, 0);
    remember(second, command);
    EXPECT_EQ(restarted.out, "Stubborn" + std::string(14, ' ') + "running (pid " + std::to_string(second) + ")\n");
    EXPECT_EQ(procState(first).first, '\0');  // killed and reaped
    EXPECT_NE(events().find("Restarting Stubborn (asked from `tolvar restart` in "), std::string::npos);

    ToolRun stopped = tool({"stop", "Stubborn"});
    EXPECT_EQ(stopped.status, 0);
    EXPECT_NE(procState(second).first, '\0');  // still ending: the stop itself does not wait
    EXPECT_TRUE(until([&] { return procState(second).first == '\0'; }, 15));
    // Its whole group went with it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::string stat = slurp(entry.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t parent, group;
        rest >> state >> parent >> group;
        EXPECT_FALSE(group == second && state != 'Z') << pid;
        EXPECT_FALSE(state == 'Z' && parent == helper->pid()) << "a zombie of the helper: " << pid;
    }
}

TEST_F(Services, NeededServicesStartFirst) {
    // Listed out of order: app needs cache, cache needs db.
    configure({svc("cache", "Cache", {"sleep", "1004.1"}), svc("app", "App", {"sleep", "1004.2"}),
               svc("db", "Db", {"sleep", "1004.3"})});
    Config config = Config::load(home / "config.json").config;
    config.services[0].needs = {"db"};
    config.services[1].needs = {"Cache"};
    ASSERT_TRUE(config.save(home / "config.json").ok());
    startHelper();
    pid_t app = waitStarted("App", 1, 30);
    ASSERT_GT(app, 0) << events();
    pid_t db = waitStarted("Db"), cache = waitStarted("Cache");
    remember(db, {"sleep", "1004.3"});
    remember(cache, {"sleep", "1004.1"});
    remember(app, {"sleep", "1004.2"});
    std::string all = events();
    EXPECT_LT(all.find("Started Db"), all.find("Started Cache"));
    EXPECT_LT(all.find("Started Cache"), all.find("Started App"));
    EXPECT_LT(all.find("App waits for Cache before it starts"), all.find("Started Db"));

    // All switched off at once: each stops (the dashboard flag makes the helper look every 2 s).
    for (auto& s : config.services) s.enabled = false;
    ASSERT_TRUE(config.save(home / "config.json").ok());
    for (pid_t pid : {app, cache, db}) EXPECT_TRUE(until([&] { return procState(pid).first == '\0'; }, 30)) << pid;
}

TEST_F(Services, ANewHelperAdoptsWhatRunsOnAndStopsWhatWasSwitchedOff) {
    const std::vector<std::string> keptCommand{"sleep", "1002"}, offCommand{"sleep", "1003"};
    configure({svc("kept", "Kept", keptCommand), svc("old", "Old", offCommand)});
    startHelper();
    pid_t kept = waitStarted("Kept"), old = waitStarted("Old");
    ASSERT_GT(kept, 0);
    ASSERT_GT(old, 0);
    remember(kept, keptCommand);
    remember(old, offCommand);
    ASSERT_TRUE(until([&] { return ServicePids::load(home / "services.pids.json").size() == 2; }, 10));
    pid_t first = helper->pid();
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
    EXPECT_TRUE(procCommandLine(kept) == keptCommand);  // the services run on
    EXPECT_TRUE(procCommandLine(old) == offCommand);

    Config config = Config::load(home / "config.json").config;
    config.services[1].enabled = false;
    ASSERT_TRUE(config.save(home / "config.json").ok());
    startHelper("helper2");
    const std::string adopted =
        "Kept kept running while Tolvar restarted (pid " + std::to_string(kept) + "); Tolvar carries on with it";
    ASSERT_TRUE(until([&] { return count(adopted) == 1; }, 30)) << events();
    ASSERT_TRUE(until([&] { return row("old") && row("old")->state == State::stopped; }, 10));
    EXPECT_EQ(count("Stopped Old left running by an earlier Tolvar (pid " + std::to_string(old) +
                    "): it's switched off now or runs something else, so it doesn't run twice"),
              1u);
    EXPECT_TRUE(until([&] { return ended(old, helper->pid()); }, 15));
    EXPECT_EQ(started("Kept").size(), 1u);
    EXPECT_EQ(row("kept")->state, State::running);
    EXPECT_FALSE(row("kept")->adopted);

    // One copy of the kept service on the whole machine.
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0 && procCommandLine(pid) == keptCommand && !ended(pid, first)) ++copies;
    }
    EXPECT_EQ(copies, 1);
}

// A config.json that stops reading while the helper runs a service: the tool says so and where
// the file is, and goes on with the services the helper runs; it never says there are none. A stop
// (the helper would save its settings over the file) is refused and changes nothing.
// With no helper running it shows the rows of the last record and that the helper isn't running.
TEST_F(Services, ACommandLineWithSettingsThatDoNotReadSaysSoAndStillKnowsTheServices) {
    const std::vector<std::string> command{"sleep", "1005"};
    configure({svc("web", "Web", command)});
    startHelper();
    pid_t pid = waitStarted("Web");
    ASSERT_GT(pid, 0);
    remember(pid, command);
    ASSERT_TRUE(reaches("web", State::running));
    home.write("config.json", "{\"services\": [oops", 0600);
    ASSERT_TRUE(until([&] { return count("The settings could not be read") == 1; }, 30)) << events();

    const std::string note = "config.json doesn't read (";
    const std::string lastGood = "); the helper keeps its last good settings until it does.\n";
    const std::string refused =
        "tolvar stop: nothing was done: the helper saves the settings when it stops a "
        "service, which would put that file aside. Mend it, then ask again.\n";
    const std::string running = "Web                   running (pid " + std::to_string(pid) + ")\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole output
        std::string err;  // a part of the error output after the note
    };
    const std::vector<Case> live = {
        {{"services"}, 0, running, ""},
        {{"stop"}, 64, "", "tolvar stop: which service? Web\n"},
        {{"stop", "site"}, 1, "", refused},
        {{"stop", " WEB "}, 1, "", refused},
    };
    for (const auto& c : live) {
        SCOPED_TRACE(c.args.back());
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(lastGood + c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(home / "config.json"), "{\"services\": [oops");
    EXPECT_EQ(procCommandLine(pid), command) << "still running";
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
    helper.reset();

    // No helper: the rows of its last record, then that it is not running; a listing is no failure.
    configure({svc("web", "Web", command)});
    ToolRun r = tool({"services"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Web                   ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n" + std::string(Answers::notRunning) + "\n")) << r.out;
    home.write("config.json", "{\"services\": [oops", 0600);
    r = tool({"services"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Web                   running")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n" + std::string(Answers::notRunning) + "\n")) << r.out;
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; a helper started now runs on its defaults until it does.\n"), std::string::npos) << r.err;
    r = tool({"stop", "web"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
}

// The login unit ends only the helper's own process on a crash (KillMode=process) and starts it
// again: the service it ran is taken up, not started a second time.
TEST_F(Services, AHelperStartedAfterACrashAdoptsTheServiceThatRanOn) {
    const std::vector<std::string> command{"sleep", "1004"};
    configure({svc("crash", "Crash", command)});
    startHelper();
    pid_t pid = waitStarted("Crash");
    ASSERT_GT(pid, 0);
    remember(pid, command);
    ASSERT_TRUE(until([&] { return ServicePids::load(home / "services.pids.json").size() == 1; }, 10));
    helper->signal(SIGKILL);
    EXPECT_EQ(helper->waitExit(10), 128 + SIGKILL);
    EXPECT_TRUE(procCommandLine(pid) == command);  // the service runs on
    EXPECT_EQ(modeOf(home / "logs/service-crash.log"), 0600u);  // its output is the user's alone

    startHelper("helper2");
    const std::string adopted =
        "Crash kept running while Tolvar restarted (pid " + std::to_string(pid) + "); Tolvar carries on with it";
    ASSERT_TRUE(until([&] { return count(adopted) == 1; }, 30)) << events();
    ASSERT_TRUE(reaches("crash", State::running));
    EXPECT_EQ(row("crash")->pid, pid);
    EXPECT_EQ(started("Crash").size(), 1u);
}

// A service written by hand without an "id": every reader derives the same one from its name, so
// a new helper adopts the process that runs on, and the command line finds it by name.
TEST_F(Services, AServiceWithoutAnIdIsAdoptedStoppedAndStartedByName) {
    // A command no other test runs: a copy running beside it would be taken for this service.
    const std::vector<std::string> command{"sleep", "1005.5"};
    auto file = nlohmann::json::parse(*quietConfig().encoded());
    file["services"] = nlohmann::json::array({{{"name", "Side web"}, {"command", command}}});
    home.write("config.json", file.dump(2), 0600);

    startHelper();
    pid_t pid = waitStarted("Side web");
    ASSERT_GT(pid, 0) << events() << slurp(home / "helper.err");
    remember(pid, command);
    ASSERT_TRUE(until([&] { return ServicePids::load(home / "services.pids.json").size() == 1; }, 10));
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);

    startHelper("helper2");
    const std::string adopted =
        "Side web kept running while Tolvar restarted (pid " + std::to_string(pid) + "); Tolvar carries on with it";
    ASSERT_TRUE(until([&] { return count(adopted) == 1; }, 30)) << events();
    ASSERT_TRUE(reaches("side-web", State::running));
    EXPECT_EQ(row("side-web")->pid, pid);
    EXPECT_EQ(started("Side web").size(), 1u);
    EXPECT_EQ(count("left running by an earlier Tolvar"), 0u) << events();

    ToolRun stopped = tool({"stop", "Side web"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out.substr(0, 8), "Side web") << stopped.out;
    EXPECT_NE(stopped.out.find("off\n"), std::string::npos) << stopped.out;
    EXPECT_TRUE(until([&] { return procState(pid).first == '\0' || ended(pid, helper->pid()); }, 10));

    ToolRun again = tool({"start", "side WEB"});
    EXPECT_EQ(again.status, 0) << again.err;
    pid_t second = waitStarted("Side web", 2);
    ASSERT_GT(second, 0) << events();
    remember(second, command);
    EXPECT_NE(again.out.find("running (pid " + std::to_string(second) + ")"), std::string::npos) << again.out;
}

TEST_F(Services, HealthChecksAreAskedAndEveryOutsideContactIsLoggedAndListed) {
    LoopbackServer local([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(503, "")}; });
    // Another loopback address stands for another computer: it is not one the loopback client takes.
    LoopbackServer outside([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(200, "")}; },
                           "127.0.0.2");
    const std::vector<std::string> command{"sleep", "1001.5"};
    Service web = svc("web", "Web", command);
    web.healthURL = local.url("/health");
    web.publicURL = outside.url("/");
    Config config = quietConfig();
    config.privacy.offline = false;  // the quiet settings keep every outside check from being asked
    config.services = {web};
    ASSERT_TRUE(config.save(home / "config.json").ok());
    startHelper();
    pid_t pid = waitStarted("Web");
    ASSERT_GT(pid, 0) << events() << slurp(home / "helper.err");
    remember(pid, command);
    EXPECT_TRUE(until([&] { return count("[warning] Web isn't answering on this computer (503)") == 1; }, 20))
        << events();
    EXPECT_TRUE(until([&] { return fileExists(home / "logs/connections-helper.json"); }, 20));
    EXPECT_TRUE(until([&] { return !outside.requests().empty(); }, 20));

    ToolRun listed = tool({"connections"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("  127.0.0.2" + std::string(13, ' ') + "Check from outside: Web\n"), std::string::npos)
        << listed.out;
    EXPECT_NE(
        listed.out.find("\nKept in " + home.path() +
                        "/logs/connections-*.json. Checks of servers on this computer aren't listed: they never leave "
                        "it.\n"),
        std::string::npos)
        << listed.out;
}

TEST_F(Services, TheWebLibraryIsLoadedOnlyOnceAnOutsideAddressIsAsked) {
    // Checks on this computer go through the loopback client: the helper maps no web library for
    // them, nor the TLS and name-lookup stacks it pulls in.
    auto mapsWebLibrary = [&] {
        return slurp("/proc/" + std::to_string(helper->pid()) + "/maps").find("libcurl") != std::string::npos;
    };
    LoopbackServer local([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(200, "")}; });
    // Another loopback address stands for another computer: it is not one the loopback client takes.
    LoopbackServer outside([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(200, "")}; },
                           "127.0.0.2");
    const std::vector<std::string> command{"sleep", "1001.7"};
    Service web = svc("web", "Web", command);
    web.healthURL = local.url("/health");
    Config config = quietConfig();
    config.privacy.offline = false;
    config.services = {web};
    ASSERT_TRUE(config.save(home / "config.json").ok());
    startHelper();
    pid_t pid = waitStarted("Web");
    ASSERT_GT(pid, 0) << events() << slurp(home / "helper.err");
    remember(pid, command);
    ASSERT_TRUE(until([&] { return row("web") && row("web")->health.at.has_value(); }, 60)) << events();
    EXPECT_FALSE(local.requests().empty());
    EXPECT_FALSE(mapsWebLibrary());

    // The first outside check brings it in.
    config.services.front().publicURL = outside.url("/");
    ASSERT_TRUE(config.save(home / "config.json").ok());
    ASSERT_TRUE(until([&] { return !outside.requests().empty(); }, 90)) << events();
    EXPECT_TRUE(mapsWebLibrary());
    EXPECT_EQ(started("Web").size(), 1u);  // a new address to check is no reason to start it again
}
