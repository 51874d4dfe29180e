// The real tolvar executable as a person at a terminal uses it, against a private home folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "QuietConfig.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "cli/CommandLine.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/HelperLock.hpp"
#include "services/ServicePids.hpp"
#include "sessions/SessionRoots.hpp"
#include "status/Answers.hpp"
#include "status/Status.hpp"

extern char** environ;

namespace tolvar {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool as a child process; its output goes to files so it can run while the test plays the helper.
class Tool {
public:
    Tool(const std::vector<std::string>& args, const std::string& binary = TOLVAR_BINARY) {
        outPath_ = scratch_ / "out";
        errPath_ = scratch_ / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tool() {
        if (pid_ > 0) finish();
    }

    Outcome finish() {
        Outcome o;
        if (pid_ <= 0) return o;
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = readFile(outPath_).value_or("");
        o.err = readFile(errPath_).value_or("");
        return o;
    }

private:
    test::TempDir scratch_;
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
};

Outcome run(const std::vector<std::string>& args) { return Tool(args).finish(); }

std::vector<std::string> requests() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(Paths::commands(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// A record written by a helper that is running now: whole seconds, as the file carries them.
Status recordAged(double seconds, double cpu = 37) {
    Status s(Date{static_cast<double>(static_cast<long long>(Date::now().seconds)) - seconds});
    s.system.cpuPercent = cpu;
    s.system.swapUsedGB = 0.5;
    Program busy;
    busy.pid = 4321;
    busy.name = "clang";
    busy.cpuPercent = 88;
    s.topCPU = {busy};
    return s;
}

// The state letter of /proc/PID/stat ('T' once stopped), '?' when it cannot be read.
char stateOf(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A real helper on quiet settings with one service that is off, once its first record lists it.
std::unique_ptr<test::HelperProcess> helperWithOneServiceOff(const std::string& id, const std::string& name,
                                                             const std::string& sleepSeconds) {
    Config config = test::quietConfig();
    Service service(id, name);
    service.command = {"sleep", sleepSeconds};
    service.enabled = false;
    config.services = {service};
    EXPECT_TRUE(config.save(Paths::config()));
    // The machine's other processes are never taken for this helper's leftovers.
    EXPECT_TRUE(writeFileAtomically(Paths::home() + "/services.pids.json", "[]", 0600));
    auto helper = std::make_unique<test::HelperProcess>(Paths::home());
    EXPECT_TRUE(helper->started());
    EXPECT_TRUE(test::waitFor(
        [] {
            auto record = Status::load(Paths::status());
            return record && !record->services.empty();
        },
        20));
    return helper;
}

const std::string help = std::string(helpText).append("\n");
const std::string notRunningLine = std::string(Answers::notRunning).append("\n");

class CommandLine : public ::testing::Test {
protected:
    test::TempHome home;
    // The helper's lock, held as a running helper holds it; released to play one that died.
    std::unique_ptr<HelperLock> lock = HelperLock::acquire(Paths::home(), 0);
};

TEST_F(CommandLine, AYoungRecordOfAHelperThatIsGoneIsNotRunningAndLeavesNoRequest) {
    Config config;
    config.services = {Service("web", "Web app")};
    ASSERT_TRUE(config.save(Paths::config()));
    ASSERT_TRUE(recordAged(20).save(Paths::status()));  // ageing: a live helper would be asked to refresh
    lock.reset();
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"status"}, {"why"}, {"cool"}, {"free"}, {"start", "web"}, {"stop", "web"}, {"restart", "web"}}) {
        SCOPED_TRACE(args.front());
        Outcome o = run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, notRunningLine);
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(CommandLine, WithoutAStatusFileTheAnswersSayTheHelperIsNotRunningAndAskNothing) {
    for (std::string command : {"status", "why", "cool", "free"}) {
        SCOPED_TRACE(command);
        Outcome o = run({command});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, notRunningLine);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(CommandLine, AnUnreadableOrLongSilentStatusFileCountsAsNotRunning) {
    Status old = recordAged(300);  // exactly the end of the window for 10 s readings
    ASSERT_TRUE(old.save(Paths::status()));
    Outcome o = run({"status"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, notRunningLine);

    ASSERT_TRUE(writeFileAtomically(Paths::status(), "{\"updated\": \"now\"}", 0600));
    o = run({"why"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, notRunningLine);
    EXPECT_TRUE(requests().empty());
}

TEST_F(CommandLine, HelpAndItsAliasesPrintTheHelpOnStandardOutput) {
    for (std::string word : {"help", "-h", "--help"}) {
        SCOPED_TRACE(word);
        Outcome o = run({word, "ignored"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, help);
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(helpText.size(), 639u);
}

TEST_F(CommandLine, UnknownFirstWordsGetTheErrorAndTheHelpOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{"Status"}, "Status"},       // letter case counts
        {{"foo", "bar"}, "foo bar"},  // every word is named
        {{"-H"}, "-H"},
        {{"--status"}, "--status"},
        {{"drill", "now"}, "drill now"},  // only the single word is the drill worker
        {{""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "tolvar: there's no command \u201c" + c.named + "\u201d.\n\n" + help);
    }
    EXPECT_TRUE(requests().empty());
}

// The project's version and the commit the program was built from, as git names it.
std::string builtLine() {
    std::string version;
    std::ifstream cmake(std::string(TOLVAR_SOURCE_DIR) + "/CMakeLists.txt");
    std::smatch m;
    const std::regex project(R"(project\(Tolvar VERSION ([0-9.]+))");
    for (std::string line; version.empty() && std::getline(cmake, line);)
        if (std::regex_search(line, m, project)) version = m[1];
    std::string commit = test::shOut("git -C '" + std::string(TOLVAR_SOURCE_DIR) + "' rev-parse --short HEAD 2>/dev/null");
    while (!commit.empty() && commit.back() == '\n') commit.pop_back();
    return "Tolvar " + version + " (" + (commit.empty() ? "unknown" : commit) + ")\n";
}

TEST_F(CommandLine, VersionOutsideAnAppFolderIsTheBuiltVersionAndCommit) {
    const std::string line = builtLine();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(Tolvar [0-9]+\.[0-9]+\.[0-9]+ \(([0-9a-f]{4,}|unknown)\)\n)")))
        << line;
    for (std::string word : {"version", "-v", "-V", "--version"}) {
        SCOPED_TRACE(word);
        Outcome o = run({word});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, line);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(CommandLine, VersionInsideAnAppFolderReadsItsDictionaryEvenThroughALink) {
    test::TempDir place;
    const std::string app = place / "Tolvar.app";
    fs::create_directories(app + "/Contents/MacOS");
    // A hard link is a second real name, not a symbolic link; a copy where the folders differ in device.
    std::error_code linked;
    fs::create_hard_link(TOLVAR_BINARY, app + "/Contents/MacOS/tolvar", linked);
    if (linked) fs::copy_file(TOLVAR_BINARY, app + "/Contents/MacOS/tolvar");
    fs::create_directories(place / "bin");
    fs::create_symlink(app + "/Contents/MacOS/tolvar", place / "bin/tolvar");

    struct Case {
        std::string info;
        std::string line;
    };
    const std::vector<Case> cases = {
        {R"({"CFBundleShortVersionString": "1.4.2", "CFBundleVersion": "87"})", "Tolvar 1.4.2 (87)\n"},
        {R"({"CFBundleShortVersionString": "1.4.2"})", "Tolvar 1.4.2 (?)\n"},
        {R"({"CFBundleShortVersionString": "1.4.2", "CFBundleVersion": 87})", "Tolvar 1.4.2 (?)\n"},
        {R"({"CFBundleVersion": "87"})", builtLine()},
        {R"(not a dictionary)", builtLine()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        ASSERT_TRUE(writeFileAtomically(app + "/Contents/Info.json", c.info));
        for (const std::string& binary : {app + "/Contents/MacOS/tolvar", place / "bin/tolvar"}) {
            Outcome o = Tool({"--version"}, binary).finish();
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, c.line) << binary;
        }
    }
}

TEST_F(CommandLine, AFreshRecordIsAnsweredFromWithoutAskingTheHelper) {
    Status record = recordAged(5);
    ASSERT_TRUE(record.save(Paths::status()));
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{"status"}, Answers::summary(record)},
        {{"status", "now", "please"}, Answers::summary(record)},
        {{"why"}, Answers::why(record)},
    };
    for (const auto& c : cases) {
        // Saved afresh for each run: on a slow machine the earlier runs would age it past fresh.
        ASSERT_TRUE(recordAged(5).save(Paths::status()));
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.answer + "\n");
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(Answers::summary(record), "Your computer is doing fine. CPU 37%, memory OK, swap 0.5 GB, running cool.");
    EXPECT_EQ(Answers::why(record), "Busiest: clang at 88%.");
    EXPECT_TRUE(requests().empty());
}

TEST_F(CommandLine, TheToolLoadsNoWebLibrary) {
    // Every start of the tool pays for each library it loads: the web client's, with the TLS and
    // name-lookup stacks it pulls in, is for the helper's outside checks alone. The loader names
    // each library it maps, linked or loaded later, on standard error.
    ASSERT_TRUE(recordAged(5).save(Paths::status()));
    test::ScopedEnv trace("LD_DEBUG", "files");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"services"}, {"version"}}) {
        Outcome o = run(args);
        EXPECT_EQ(o.status, 0) << args.front();
        EXPECT_NE(o.err.find("libc.so"), std::string::npos) << args.front() << ": the loader said nothing\n" << o.err;
        EXPECT_EQ(o.err.find("libcurl"), std::string::npos) << args.front() << "\n" << o.err;
    }
}

TEST_F(CommandLine, AnAgeingRecordLeavesARefreshRequestAndTheNewerRecordAnswers) {
    // 120 s old: still current, and old enough that the tool waits up to 50 polls for the helper.
    Status old = recordAged(120, 11);
    ASSERT_TRUE(old.save(Paths::status()));

    Tool tool({"status"});
    const std::string request = Paths::commands() + "/refresh";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fileExists(request) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fileExists(request));
    EXPECT_NE(readFile(request).value_or("").find("`tolvar` in "), std::string::npos);

    // Play the helper: take the request and write a newer record.
    fs::remove(request);
    Status newer = recordAged(0, 77);
    ASSERT_TRUE(newer.save(Paths::status()));

    Outcome o = tool.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, Answers::summary(newer) + "\n");
    EXPECT_NE(Answers::summary(newer), Answers::summary(old));
}

TEST_F(CommandLine, ServiceVerbsAnswerTheirUsageErrorsAndTheNotRunningCase) {
    Config config;
    config.services = {Service("web", "Web app"), Service("db", "Database")};
    ASSERT_TRUE(config.save(Paths::config()));

    Outcome o = run({"stop"});
    EXPECT_EQ(o.status, 64);
    EXPECT_EQ(o.err, "tolvar stop: which service? Web app, Database\n");

    o = run({"restart", "web", "site"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "tolvar: there's no service \u201cweb site\u201d. Services: Web app, Database\n");

    o = run({"start", "  WEB APP "});  // by name, in any letter case, blanks trimmed
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, notRunningLine);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(requests().empty());
}

// `services` lists what it knows and tells a helper that is not running without failing; a
// request the helper did not take is told as not done (1), one it took as before. The service is
// off, and the requests that would act on this machine (cool, free, start) never reach a helper
// that could carry them out: left in a refused folder they are not left at all, and left for a
// helper held stopped they are taken back before it runs again.
TEST_F(CommandLine, ServicesAndRequestsWithARealHelperAndWithoutOne) {
    lock.reset();
    auto helper = helperWithOneServiceOff("web", "Web", "4711");

    const std::string off = "Web                   off\n";
    const std::string see = " See " + Paths::tilde(Paths::events()) + ".\n";
    const std::string refused = "Not done: the request couldn't be left for the helper (" + Paths::commands() +
                                " is open to other users (it should be private to you: chmod 700))." + see;
    const std::string takenBack = "Not done: the helper didn't take the request, so it was taken back." + see;
    enum class Helper { answers, refusedFolder, heldStopped, gone, noRecord };
    struct Case {
        Helper helper;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {Helper::answers, {"services"}, 0, off},
        {Helper::answers, {"stop", "web"}, 0, off},
        {Helper::refusedFolder, {"stop", "web"}, 1, refused},
        {Helper::refusedFolder, {"cool"}, 1, refused},
        {Helper::refusedFolder, {"free"}, 1, refused},
        {Helper::heldStopped, {"cool"}, 1, takenBack},
        {Helper::heldStopped, {"start", "web"}, 1, takenBack},
        {Helper::gone, {"services"}, 0, off + "\n" + notRunningLine},
        {Helper::noRecord, {"services"}, 0, off + "\n" + notRunningLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args, " "));
        if (c.helper == Helper::gone && helper) {
            helper.reset();  // asked to stop, and ended with 0
            ASSERT_TRUE(Status::load(Paths::status()));
        }
        if (c.helper == Helper::noRecord) fs::remove(Paths::status());
        fs::permissions(Paths::commands(), c.helper == Helper::refusedFolder ? fs::perms::all : fs::perms::owner_all);
        const bool hold = c.helper == Helper::heldStopped;
        if (hold) {
            ASSERT_EQ(::kill(helper->pid(), SIGSTOP), 0);
            // Every thread stopped before the tool asks: none takes the request on its way there.
            ASSERT_TRUE(test::waitFor([&] { return stateOf(helper->pid()) == 'T'; }, 10)) << stateOf(helper->pid());
        }
        Outcome o = run(c.args);
        if (hold) {
            ASSERT_EQ(::kill(helper->pid(), SIGCONT), 0);
        }
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // Nothing the tool left waits for a later helper, a refresh asked first included.
        EXPECT_EQ(requests(), std::vector<std::string>{}) << "nothing waits for a later helper";
    }
    fs::permissions(Paths::commands(), fs::perms::owner_all);
    EXPECT_FALSE(Config::load(Paths::config()).config.services.at(0).enabled);
}

// A config.json that doesn't read is never written over from the command line: a start or a stop
// (which has the helper save its settings) says so, names the file and why, asks nothing and exits
// 1, with the file byte for byte as it was. A restart still finds the service in the helper's
// record. The note says which settings the helper goes on with.
TEST_F(CommandLine, SettingsThatDoNotReadAreNeverWrittenOverFromTheCommandLine) {
    lock.reset();
    auto helper = helperWithOneServiceOff("pub", "Pub", "4712");

    const std::string broken = "{\"services\": [oops";
    ASSERT_TRUE(writeFileAtomically(Paths::config(), broken, 0600));
    ASSERT_TRUE(test::waitFor([&] { return helper->count("The settings could not be read") == 1; }, 30));
    const std::string why = "doesn't read (" + Paths::config() +
                            " is not a configuration Tolvar can read: it stops reading at line 1, column 15)";
    const std::string lastGood = "; the helper keeps its last good settings until it does.\n";
    for (std::string verb : {"stop", "start"}) {
        SCOPED_TRACE(verb);
        Outcome o = run({verb, "pub"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "tolvar: " + Paths::tilde(Paths::config()) + " " + why + lastGood + "tolvar " + verb +
                             ": nothing was done: the helper saves the settings when it " + verb +
                             "s a service, which would put that file aside. Mend it, then ask again.\n");
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(readFile(Paths::config()), broken) << "byte for byte as it was";
        EXPECT_FALSE(fileExists(Paths::config() + ".unreadable"));
    }
    // A restart saves nothing: it is asked, and the service being off, told so at once.
    Outcome o = run({"restart", "pub"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Pub is off, so it wasn't restarted. `tolvar start Pub` starts it.\n");
    EXPECT_EQ(readFile(Paths::config()), broken);

    // A helper that starts on such a file runs on its defaults, and the note says that.
    helper.reset();
    helper = std::make_unique<test::HelperProcess>(Paths::home());
    ASSERT_TRUE(helper->started());
    ASSERT_TRUE(test::waitFor(
        [] {
            auto record = Status::load(Paths::status());
            return record && record->onDefaults.value_or(false);
        },
        20));
    o = run({"services"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "tolvar: " + Paths::tilde(Paths::config()) + " " + why +
                         "; the helper started on it, so it runs on its defaults until it does.\n");
    EXPECT_EQ(readFile(Paths::config()), broken);
    EXPECT_FALSE(fileExists(Paths::config() + ".unreadable"));
}

// Restarting a service that is off starts nothing: the tool says so and how to start it, at once
// and without a request; a restart asked of the helper directly says the same and restarts
// nothing. With no services at all, a name is answered with that.
TEST_F(CommandLine, ARestartOfAServiceThatIsOffIsToldAndAsksNothing) {
    lock.reset();
    ASSERT_TRUE(test::quietConfig().save(Paths::config()));
    Outcome none = run({"start", "web"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tolvar: there's no service \u201cweb\u201d. There are no services yet: add them in " +
                            Paths::tilde(Paths::config()) + ".\n");

    auto started = helperWithOneServiceOff("side-web", "Side web", "4713");
    test::HelperProcess& helper = *started;

    Outcome o = run({"restart", "Side web"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Side web is off, so it wasn't restarted. `tolvar start \"Side web\"` starts it.\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(requests().empty());

    helper.ask("restart.side-web");
    const std::string told =
        "[info] Didn't restart Side web (asked from a test): it's off. `tolvar start \"Side web\"` starts it";
    ASSERT_TRUE(test::waitFor([&] { return helper.logged(told); }, 20)) << helper.events();
    EXPECT_FALSE(helper.logged("Restarting")) << helper.events();
    EXPECT_EQ(Config::load(Paths::config()).config.services.at(0).enabled, false);
}

// A request that can't be left (the folder is open to others) is told as not done, and the
// helper's event that says why is there for the person pointed at the log: said when the folder
// changed, once, however many requests are refused.
TEST_F(CommandLine, ARefusedFolderIsLoggedOnceAndTheAnswerPointsAtIt) {
    lock.reset();
    ASSERT_TRUE(test::quietConfig().save(Paths::config()));
    test::HelperProcess helper(Paths::home());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(test::waitFor([] { return Status::load(Paths::status()).has_value(); }, 20));
    const std::string refused = "[warning] Requests are not taken: " + Paths::commands() + " is open to other users";

    fs::permissions(Paths::commands(), fs::perms::all);
    ASSERT_TRUE(test::waitFor([&] { return helper.logged(refused); }, 20)) << helper.events();
    for (std::string command : {"cool", "free"}) {
        Outcome o = run({command});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.out.starts_with("Not done: the request couldn't be left for the helper (")) << o.out;
        EXPECT_TRUE(o.out.ends_with(" See " + Paths::tilde(Paths::events()) + ".\n")) << o.out;
    }
    fs::permissions(Paths::commands(), fs::perms::owner_all);
    helper.ask("askaccess");
    ASSERT_TRUE(test::waitFor([&] { return helper.logged("nothing to allow (asked from a test)"); }, 20))
        << helper.events();
    EXPECT_EQ(helper.count(refused), 1u) << helper.events();
    // Run as root (as tests may be), it said so once, in its output too.
    const size_t asRoot = ::geteuid() == 0 ? 1 : 0;
    EXPECT_EQ(helper.count("[warning] Tolvar runs as root, so it may slow down and stop"), asRoot);
    const std::string output = readFile(Paths::home() + "/out.txt").value_or("");
    EXPECT_EQ(output.find("[warning] Tolvar runs as root") != std::string::npos, asRoot == 1) << output;
}

// The README is where a person first looks: its command list is the help text line for line, it
// names every command, the not-running answer's command is one it gives and that exists, and it
// names every file the helper writes in its home.
TEST_F(CommandLine, TheReadmeListsWhatTheToolAndTheHelperDo) {
    const std::string readme = readFile(std::string(TOLVAR_SOURCE_DIR) + "/README.md").value_or("");
    ASSERT_FALSE(readme.empty());
    std::string indented = "\n";
    for (const auto& line : piecesOf(std::string(helpText), '\n')) indented += "    " + line + "\n";
    EXPECT_NE(readme.find(indented), std::string::npos) << "the help text, indented, as one block";
    for (std::string_view name : commandNames)
        EXPECT_NE(readme.find("    tolvar " + std::string(name)), std::string::npos) << name;
    EXPECT_NE(readme.find("    tolvar drill "), std::string::npos);

    const std::string start = "./scripts/start";
    EXPECT_NE(std::string(Answers::notRunning).find(" " + start + "."), std::string::npos);
    EXPECT_NE(readme.find("\n    " + start + "\n"), std::string::npos);
    EXPECT_EQ(::access((std::string(TOLVAR_SOURCE_DIR) + "/" + start).c_str(), X_OK), 0);

    const std::string home = Paths::home() + "/";
    for (const std::string& path :
         {Paths::config(), Paths::status(), Paths::pausedUntil(), Paths::tidySoon(), Paths::activeDays(),
          Paths::notices(), Paths::events(), Paths::metrics(), Paths::serviceLog("<id>"), ServicePids::file(),
          HelperLock::file(Paths::home()), *SessionRoots::standard().cache, SessionRoots::standard().archive + "/",
          home + "slowed.json"}) {
        ASSERT_TRUE(path.starts_with(home)) << path;
        EXPECT_NE(readme.find("\n    " + path.substr(home.size()) + " "), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace tolvar
