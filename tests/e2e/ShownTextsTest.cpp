// Every text a person can see here — events, alerts, notices, menu items, cards and the command
// line's answers — names only what exists on this computer: no screen of a separate app, no Mac,
// no command that only macOS has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "../status/StatusFixtures.hpp"
#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "TempHome.hpp"
#include "cleanup/TidySoon.hpp"
#include "disk/DiskExtras.hpp"
#include "disk/DiskSpot.hpp"
#include "disk/DiskTexts.hpp"
#include "drill/DiskRules.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "menu/MenuModel.hpp"
#include "relief/Alerts.hpp"
#include "relief/Notices.hpp"
#include "relief/PendingStops.hpp"
#include "relief/UrgentAlerts.hpp"
#include "sampling/Explain.hpp"
#include "status/Advisor.hpp"
#include "status/Answers.hpp"
#include "status/Resource.hpp"
#include "status/Status.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

namespace fs = std::filesystem;

// What a shown text must not hold, and why each is wrong here.
std::vector<std::string> offences(const std::string& text) {
    // Plain, case-sensitive substrings. Command names come in two forms: with a trailing space for
    // a command with arguments, and with a leading backtick for one quoted in a text. A text such
    // as "`tmutil list`" matches both and is reported twice.
    static const std::vector<std::string> phrases{
        // screens of the separate app
        "Tolvar →", "Overview →", "Programs →", "Processes →", "in Settings", "Tolvar app", "In Terminal",
        "Check for Updates", "Open Tolvar, or",
        // macOS and its own commands
        "macOS", "System Settings", "memory_pressure", "sysctl vm.", "vm.swapusage", "tmutil ", "`tmutil",
        "softwareupdate ", "`softwareupdate", "xcrun ", "`xcrun", "open -a ", "launchctl ", "`launchctl", "diskutil ",
        "`diskutil", "hdiutil ", "`hdiutil", "osascript ", "`osascript", "pmset "};
    // Mac counts as a word of its own when no letter touches it: "this Mac cool" matches,
    // "MacBook" doesn't, and neither does "macOS", which has its own phrase above.
    static const std::regex macWord(R"((^|[^A-Za-z])Mac([^A-Za-z]|$))");
    std::vector<std::string> found;
    // A phrase is reported once per text, in list order, and the expected lists in the last test
    // depend on that order. The "Settings →" pass after this one reports every occurrence; it
    // looks back 4 bytes because the arrow takes 3 in UTF-8 and the space 1.
    for (const auto& phrase : phrases)
        if (text.find(phrase) != std::string::npos) found.push_back(phrase);
    // "Settings →" of the app; another app's own path ("Docker Desktop → Settings → …") is its own.
    for (auto at = text.find("Settings →"); at != std::string::npos; at = text.find("Settings →", at + 1))
        if (at < 4 || text.compare(at - 4, 4, "→ ") != 0) found.push_back("Settings →");
    if (std::regex_search(text, macWord)) found.push_back("Mac");
    return found;
}

// A config.json key as a text names it ("care.cleanCachesBelowGB").
const std::string keyPattern = R"([a-z]+\.[a-z][A-Za-z]*)";

// What a config.json key named in a text is wrong about: a key that names no setting, or a value
// of another kind than the setting's ("set to true" for a number makes config.json unreadable
// when followed to the letter). Each key of a list ("a (…) and b set to true") gets the value.
std::vector<std::string> keyOffences(const std::string& text) {
    // The default Config turned into JSON serves as the list of known settings: its sections,
    // their fields and the kind of value each field holds. A setting added to Config and its JSON
    // form is known here without further work.
    static const nlohmann::json defaults = Config{};
    // Group 1 is the whole run of keys, group 2 the value; the inner groups don't capture, so
    // these numbers hold. In "a.b (note) and c.d set to true" group 1 is "a.b (note) and c.d" and
    // group 2 is "true". The value is lower-case letters, so a number after "set to" isn't judged.
    static const std::regex listSetTo("((?:" + keyPattern + R"((?: \([^)]*\))?(?:,? and |, ))*)" + keyPattern +
                                      R"()(?: \([^)]*\))? set to ([a-z]+))");
    static const std::regex setKeyTo("set config\\.json: (" + keyPattern + ") to ([a-z]+)");
    // Matches the short form "config.json: tidy.worktreeBuilds: auto". A capitalised label such as
    // "Alert me" isn't taken for a value.
    static const std::regex keyColon("config\\.json: (" + keyPattern + "): ([a-z]+)");
    static const std::regex oneKey(keyPattern);
    std::vector<std::string> found;
    // Splits the run into single keys and holds each against the same value. A dotted word inside
    // a bracketed note is picked up too, and dropped below if its first half is no section.
    auto judge = [&](const std::string& keys, const std::string& value) {
        if (value == "the" || value == "a" || value == "an") return;  // words, not a value
        for (auto k = std::sregex_iterator(keys.begin(), keys.end(), oneKey); k != std::sregex_iterator(); ++k) {
            const std::string key = k->str();
            const auto dot = key.find('.');
            const std::string section = key.substr(0, dot), field = key.substr(dot + 1);
            if (!defaults.contains(section)) continue;  // not a setting ("node.js")
            const auto& sectionValue = defaults.at(section);
            // The section exists but the field doesn't, which is how a misspelt key such as
            // calm.enabld is found.
            if (!sectionValue.is_object() || !sectionValue.contains(field)) {
                found.push_back(key + " names no setting");
                continue;
            }
            const auto& setting = sectionValue.at(field);
            // true and false fit a boolean setting and nothing else; any other word fits a string
            // setting and nothing else. So "alerts.cpuPercent to true" fails because the default
            // is a number, "calm.enabled set to auto" fails because it is a boolean, and
            // "care.appCheckpoints set to auto" passes. A setting whose default is a number or
            // null accepts no word at all.
            const bool truth = value == "true" || value == "false";
            if (truth != setting.is_boolean() || (!truth && !setting.is_string()))
                found.push_back(key + " set to " + value);
        }
    };
    // The three patterns are tried independently over the whole text, so one text can yield
    // findings from several of them.
    for (const std::regex* pattern : {&listSetTo, &setKeyTo, &keyColon})
        for (auto m = std::sregex_iterator(text.begin(), text.end(), *pattern); m != std::sregex_iterator(); ++m)
            judge((*m)[1].str(), (*m)[2].str());
    return found;
}

// What a text that can be shown on this system must not hold besides: Xcode, which isn't here, and
// a list of programs left empty ("Busiest: .").
std::vector<std::string> linuxOffences(const std::string& text) {
    // "Busiest: ." is what stays behind when a sentence is built around an empty list of programs,
    // hence the full stop in the phrase.
    std::vector<std::string> found;
    for (const std::string phrase : {"Xcode", "Busiest: .", "Biggest: ."})
        if (text.find(phrase) != std::string::npos) found.push_back(phrase);
    return found;
}

// Gathers texts first and judges them at the end, so that one run reports all the offending texts
// together with their origin, not just the first.
struct Collected {
    // Append only: the set of texts for this system refers to positions in this list, and removing
    // or reordering entries would mark the wrong ones.
    std::vector<std::pair<std::string, std::string>> texts;  // where it came from, the text
    // Texts that can be shown on this system (alerts, advice, the menu); the rest may hold what
    // only fires on a Mac.
    std::set<std::size_t> here;

    void add(const std::string& where, const std::string& text) { texts.emplace_back(where, text); }
    void addHere(const std::string& where, const std::string& text) {
        // Taken before the text is added, while the size still equals the position the new entry
        // will get.
        here.insert(texts.size());
        add(where, text);
    }
    void addHere(const std::string& where, const std::optional<std::string>& text) {
        // An absent text adds no entry, so it doesn't count towards the minimum numbers the tests
        // demand.
        if (text) addHere(where, *text);
    }
    void add(const std::string& where, const std::optional<std::string>& text) {
        if (text) add(where, *text);
    }
    // Walks submenus by calling itself, with the titles on the way joined into the origin. The
    // arrows this puts into the origin do no harm, because failures searches the text and not
    // where it came from.
    void menu(const std::string& where, const std::vector<MenuItem>& items) {
        for (const auto& item : items) {
            addHere(where, item.title);
            addHere(where, item.subtitle);
            menu(where + " → " + item.title, item.children);
        }
    }
    // Without onThisSystem the card texts get the general checks alone; with it they must also be
    // free of what linuxOffences looks for.
    void cards(const std::string& where, const std::vector<Suggestion>& cards, bool onThisSystem = false) {
        // Takes an optional so that plain strings and texts that may be missing go through the
        // same path.
        auto put = [&](const std::string& at, const std::optional<std::string>& text) {
            if (onThisSystem)
                addHere(at, text);
            else
                add(at, text);
        };
        for (const auto& c : cards) {
            for (const std::string* part : {&c.title, &c.detail, &c.risk}) put(where + " " + c.id, *part);
            put(where + " " + c.id, c.gain);
            put(where + " " + c.id, c.actionLabel());
        }
    }
    // Each text that offends, with where it came from.
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // All texts pass through offences and keyOffences; the stricter check is added for
            // positions recorded as shown on this system. One text can give several lines, one per
            // finding.
            const auto& [where, text] = texts[i];
            auto found = offences(text);
            for (auto& k : keyOffences(text)) found.push_back(std::move(k));
            if (here.contains(i))
                for (auto& l : linuxOffences(text)) found.push_back(std::move(l));
            for (const auto& phrase : found) out.push_back(where + ": \"" + phrase + "\" in: " + text);
        }
        return out;
    }
};

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The process names the notes and the program causes know, macOS ones and Linux ones.
const std::vector<std::string> processNames{"kernel_task",
                                            "WindowServer",
                                            "mds_stores",
                                            "backupd",
                                            "softwareupdated",
                                            "launchd",
                                            "Tolvar",
                                            "tolvard",
                                            "tolvar",
                                            "Xorg",
                                            "gnome-shell",
                                            "pipewire",
                                            "nautilus",
                                            "kswapd0",
                                            "kworker/0:1-events",
                                            "kcompactd0",
                                            "tracker-miner-fs-3",
                                            "baloo_file",
                                            "localsearch",
                                            "apt",
                                            "dpkg",
                                            "unattended-upgr",
                                            "packagekitd",
                                            "snapd",
                                            "flatpak",
                                            "fwupd",
                                            "qemu-system-x86",
                                            "qemu-system-aarch64",
                                            "Xcode",
                                            "node",
                                            "python3",
                                            "docker",
                                            "dropbox",
                                            "firefox",
                                            "claude",
                                            "Simulator",
                                            "something else",
                                            ""};

// Programs of this system, for the causes and notes that can be shown here.
const std::vector<std::string> thisSystemsPrograms{"clang",
                                                   "ld",
                                                   "gcc",
                                                   "cc1plus",
                                                   "rustc",
                                                   "cargo",
                                                   "go",
                                                   "java",
                                                   "gradle",
                                                   "emulator",
                                                   "qemu-system-x86",
                                                   "node",
                                                   "python3",
                                                   "docker",
                                                   "firefox",
                                                   "claude",
                                                   "Xorg",
                                                   "kswapd0",
                                                   "apt",
                                                   "tracker-miner-fs-3",
                                                   ""};

// Every alert a reading can raise here, with and without programs to name, and the disk alerts
// with what Tolvar can clear for every mix of settings.
void addReadingAlerts(Collected& c) {
    const std::vector<Program> memory{test::program(1, "java", 6.5), test::program(2, "node", 2)};
    const std::vector<Program> cpu{test::program(3, "clang", 1, 180), test::program(4, "ld", 1, 60)};
    const std::vector<Program> none;
    // Defaults, cache cleaning and Docker clearing, each switched on alone, since the disk alert
    // says what can be cleared under the settings in force.
    Config plain, cleaning, dockerOn;
    cleaning.care.cleanCachesBelowGB = 30;
    dockerOn.docker.clearWhenDiskLow = true;
    // All three values lie below the 30 GB at which the cleaning config starts to clear caches.
    for (double freeGB : {1.0, 5.0, 20.0}) {
        // Heat, memory, swap and processor are all pushed to bad values in one reading, so a
        // single call can raise several alerts.
        SystemSample s;
        s.thermal = Thermal::critical;
        s.memoryPressure = MemoryPressure::critical;
        s.swapTotalGB = 8;
        s.swapUsedGB = 7;
        s.cpuPercent = 99;
        s.diskFreeGB = freeGB + 2;
        s.diskRealFreeGB = freeGB;
        for (const auto* programs : {&memory, &none}) {
            // Both program lists are filled or both are empty. The empty round is the one that
            // would expose a "Busiest: ." left without names.
            const auto& top = programs == &memory ? cpu : none;
            for (const Config* config : {&plain, &cleaning, &dockerOn}) {
                auto raised = alerts(s, 3, 3600, *programs, top, config->alerts);
                for (std::optional<double> docker : {std::optional<double>(), std::optional<double>(4.0)})
                    appendDiskDetail(raised, diskSuggestion(freeGB, docker, *config));
                for (const auto& a : raised) c.addHere("alert " + a.key, a.text);
            }
        }
        // Eases memory pressure and swap but leaves heat, processor and disk as they were, so that
        // alerts are also worded for a reading where memory isn't the trouble.
        s.memoryPressure = MemoryPressure::normal;
        s.swapUsedGB = 1;
        for (const auto& a : alerts(s, 3, 0, none, none, plain.alerts)) c.addHere("alert " + a.key, a.text);
    }
}

// The advice of this system's disk places, and the causes and notes of its programs.
void addThisSystemsAdvice(Collected& c, const Status& status, Date now) {
    std::vector<DiskSpot> spots;
    for (const auto& row : DiskSpots::standard()) {
        // Places under ~/Library belong to macOS. Their advice may rightly mention Xcode, which
        // would fail the stricter check used here.
        if (std::string_view(row.path).starts_with("~/Library/")) continue;
        DiskSpot spot;
        spot.name = row.name;
        spot.path = row.path;
        spot.kind = row.kind;
        // Every spot gets the same size and age, 4 GB and 90 days unused, so the advice differs by
        // place and not by measurement.
        spot.gb = 4;
        spot.lastUsed = now - 90 * 86'400.0;
        spots.push_back(spot);
    }
    Config plain, cleaning;
    cleaning.care.cleanCachesBelowGB = 30;
    // Run with and without automatic cache cleaning, because the advice is given the settings as
    // well as the spots. The true at the end of the call marks the cards as shown on this system.
    for (const Config* config : {&plain, &cleaning})
        c.cards("card on this system",
                Advisor::suggestions(Resource::disk, status, *config, spots, {}, DiskExtras{}, now), true);
    // Unlike the wider list of process names, this one holds names found on Linux, so the texts
    // they lead to can be held to the stricter check.
    for (const auto& name : thisSystemsPrograms) {
        const auto cause = Explain::cause(name);
        for (const auto& text : {cause.cpu, cause.memory, cause.disk}) c.addHere("cause " + name, text);
        c.addHere("cause " + name, cause.tip);
        c.addHere("note " + name, Advisor::note(test::program(1, name)));
    }
}

}  // namespace

// The text functions, called with representative values.
TEST(ShownTexts, TheLibrarysTextsNameOnlyWhatExistsHere) {
    TempHome home;
    Collected c;
    // Has to come with tidySoon and disk filled in: both are dereferenced further down without a
    // test.
    const Status status = richStatus();
    // The moment of the status serves as the present, so ages and forecasts in the texts don't
    // shift with the time of the run.
    const Date now = status.updated;
    Config config;
    // A second set of settings for the cards, with calm off and two tidy modes on auto, to bring
    // out wording that the defaults don't produce.
    Config everythingOn = config;
    everythingOn.calm.enabled = false;
    everythingOn.care.appCheckpoints = Config::TidyMode::auto_;
    everythingOn.tidy.idleFlutterBuilds = Config::TidyMode::auto_;

    const std::string notices = home.path() + "/STOPPED-BY-TOLVAR.md";
    ASSERT_TRUE(Notices::record("ollama (pid 4242)", "idle for 2 hours", std::string("Claude Code"), now, notices));
    // Goes through the general checks, not the stricter ones; the same holds for whatever is
    // passed to add below.
    c.add("notice file", readFile(notices).value_or(""));

    c.add("not running", std::string(Answers::notRunning));
    c.add("status", Answers::summary(status));
    c.add("why", Answers::why(status));
    for (const auto& issue : status.issues(config)) c.add("issue", issue.text);

    // The menu is built with and without the hot key, and for both a busy status and one that
    // holds nothing but its time.
    for (bool hotKey : {true, false}) {
        c.menu("menu", MenuModel::build(status, config, now, {}, hotKey));
        Status calm(now);
        c.menu("menu, calm", MenuModel::build(calm, config, now, {}, hotKey));
    }

    // Left empty on purpose: advice on disk places is collected by addThisSystemsAdvice, which
    // leaves out the macOS ones.
    const std::vector<DiskSpot> spots;
    std::vector<BuildFolder> builds{fullBuildFolder(now)};
    for (const Config* settings : {&config, &everythingOn}) {
        // Covers each resource under both sets of settings; the build folder is there so that
        // cards about builds have something to speak of.
        for (Resource r : resourceAllCases) {
            c.add("resource", std::string(title(r)));
            c.add("resource", std::string(meaning(r)));
            c.cards(std::string("card ") + std::string(id(r)),
                    Advisor::suggestions(r, status, *settings, spots, builds, DiskExtras{}, now));
        }
    }

    // The list mixes macOS and Linux names, so these texts are added without the claim that they
    // can appear here.
    for (const auto& name : processNames) {
        const auto cause = Explain::cause(name);
        for (const auto& text : {cause.cpu, cause.memory, cause.disk}) c.add("cause " + name, text);
        c.add("cause " + name, cause.tip);
        c.add("note " + name, Advisor::note(test::program(1, name)));
    }

    for (auto state : {ServiceStatus::State::failed, ServiceStatus::State::running}) {
        ServiceStatus row("web", "Web");
        row.state = state;
        c.add("service down", UrgentAlerts::serviceText(row));
    }
    c.add("disk low", diskSuggestion(10, 3.5, config));
    addReadingAlerts(c);
    addThisSystemsAdvice(c, status, now);
    PendingStops::Stop stop;
    stop.name = "java";
    c.add("stuck", PendingStops::stuckText(stop));
    c.add("tidy soon", TidySoon::text(*status.tidySoon, now));
    c.add("disk cause", diskCauseText(status.disk, now));
    c.add("disk forecast", diskForecastText(*status.disk, 5, now));
    c.add("launch file", launchFileText({"app-fix"}));
    c.add("work log", WorkCards{}.workLog());

    // The shipped disk rules for the places this system has (the macOS-only ones find nothing here).
    for (const auto& rule : DiskRules::shipped().rules) {
        // Passes over rules for macOS places, by folder or by the photo library's extension, since
        // their texts describe things this system doesn't have.
        if (rule.path.starts_with("~/Library/") || rule.path.find(".photoslibrary") != std::string::npos) continue;
        c.add("rule " + rule.id, rule.why);
        c.add("rule " + rule.id, rule.advice);
        c.add("rule " + rule.id, rule.cost);
        c.add("rule " + rule.id, rule.keptWhy);
    }

    // Guards against passing for the wrong reason: if a source of texts dried up, an empty list of
    // failures would prove little.
    EXPECT_GT(c.texts.size(), 200u);
    const auto failures = c.failures();
    EXPECT_TRUE(failures.empty()) << joinedLines(failures);
}

// The real executable: every command's answer, without a helper and with one, and the helper's log.
TEST(ShownTexts, TheCommandLineAndTheHelperNameOnlyWhatExistsHere) {
    TempDir home;
    Collected c;
    // Home and program folder are the same temporary directory, and the display and session bus
    // are taken away, so neither the commands nor the helper can reach the desktop of whoever runs
    // the test.
    const std::map<std::string, std::string> env{{"HOME", home.path()},
                                                 {"TOLVAR_HOME", home.path()},
                                                 {"TOLVAR_NO_MENU", "1"},
                                                 {"DISPLAY", ChildProcess::unset},
                                                 {"DBUS_SESSION_BUS_ADDRESS", ChildProcess::unset},
                                                 {"LANG", "C"}};
    int runs = 0;
    auto run = [&](const std::vector<std::string>& args) {
        // The running number gives every call its own pair of output files, so a later command
        // can't overwrite an earlier answer.
        const std::string out = home / ("out" + std::to_string(runs)), err = home / ("err" + std::to_string(runs));
        ++runs;
        std::vector<std::string> argv{TOLVAR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string words;
        for (const auto& a : args) words += " " + a;
        ChildProcess tool(argv, env, out, err);
        // A fatal failure leaves this lambda and not the whole test: the run that hangs is
        // reported, its output isn't collected, and the following commands still get their turn.
        ASSERT_TRUE(tool.waitExit(patience)) << "tolvar" << words;
        // Output and errors are kept apart so that a failure says which of the two held the
        // phrase. An empty one is still counted as a text.
        c.addHere("tolvar" + words, slurp(out));
        c.addHere("tolvar" + words + " (errors)", slurp(err));
    };
    // `cool` and `free` only while no helper runs: a helper would act on this machine's programs.
    const std::vector<std::vector<std::string>> commands{{"help"},         {"version"},         {"status"},
                                                         {"why"},          {"services"},        {"connections"},
                                                         {"start", "web"}, {"stop", "nothing"}, {"nosuch"}};
    for (const auto& args : commands) run(args);
    run({"cool"});
    run({"free"});
    run({"disk"});

    {
        // The inner block ends the helper's lifetime before the log is read a second time, so
        // lines written while it stops are examined too.
        HelperProcess helper(home.path(), env);
        ASSERT_TRUE(helper.started());
        // The same commands again, because an answer given with a helper running can differ from
        // the one given without.
        for (const auto& args : commands) run(args);
        // A second copy says why it stops.
        run({});
        c.addHere("events.log", helper.events());
    }
    c.addHere("events.log", slurp(home / "logs/events.log"));

    // Without a helper 12 runs give 24 texts, with one 10 runs give 20, and the log is added
    // twice: 46 in all when everything works.
    EXPECT_GE(c.texts.size(), 40u);
    const auto failures = c.failures();
    EXPECT_TRUE(failures.empty()) << joinedLines(failures);
}

namespace {

// The string literals of one C++ source, adjacent ones joined as the compiler joins them, each with
// the line it begins on; comments and character literals are skipped.
std::vector<std::pair<int, std::string>> literals(const std::string& src) {
    std::vector<std::pair<int, std::string>> out;
    // Holds the literal being put together. Empty optional means none is open, which is different
    // from an open literal without characters.
    std::optional<std::string> current;
    int line = 1, currentLine = 0;
    // Called at the first piece of real code after a literal. Blanks, line ends and comments don't
    // call it, and that is what joins neighbours: "a" "b" gives one entry, "a" + "b" gives two.
    auto close = [&] {
        if (current) out.emplace_back(currentLine, *current);
        current.reset();
    };
    auto appendUtf8 = [](std::string& s, unsigned long cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    std::size_t i = 0;
    while (i < src.size()) {
        const char ch = src[i];
        if (ch == '\n') {
            ++line;
            ++i;
        } else if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++i;
        } else if (src.compare(i, 2, "//") == 0) {
            // Stops on the line end and not after it, so the branch for line ends still counts it.
            i = src.find('\n', i);
            if (i == std::string::npos) i = src.size();
        } else if (src.compare(i, 2, "/*") == 0) {
            // A comment that isn't closed runs to the end of the source.
            auto end = src.find("*/", i + 2);
            end = end == std::string::npos ? src.size() : end + 2;
            // The jump passes over these line ends unseen by the main loop, so they are counted
            // here; otherwise later literals would be reported on too early a line.
            line += static_cast<int>(
                std::count(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(end), '\n'));
            i = end;
        } else if (ch == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
            const auto open = src.find('(', i + 2);
            // Rebuilds the closing sequence from the delimiter between the quote and the bracket.
            // R"x(raw "here")x" has the delimiter x and ends at )x", so the quotes inside don't
            // end it.
            const std::string delim = ")" + src.substr(i + 2, open - i - 2) + "\"";
            const auto end = src.find(delim, open);
            // The line is noted when a literal opens, not when a neighbour joins it, so a text
            // spread over several lines is reported where it begins.
            if (!current) currentLine = line, current = std::string();
            *current += src.substr(open + 1, end - open - 1);
            line += static_cast<int>(
                std::count(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(end), '\n'));
            i = end + delim.size();
        } else if (ch == '"') {
            if (!current) currentLine = line, current = std::string();
            ++i;
            while (i < src.size() && src[i] != '"') {
                if (src[i] == '\\' && i + 1 < src.size()) {
                    const char e = src[i + 1];
                    if (e == 'u' && i + 5 < src.size()) {
                        appendUtf8(*current, std::stoul(src.substr(i + 2, 4), nullptr, 16));
                        // Six characters: the backslash, the u and four digits.
                        i += 6;
                        continue;
                    }
                    *current += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    i += 2;
                    continue;
                }
                *current += src[i++];
            }
            ++i;
        } else if (ch == '\'' && i > 0 && src[i - 1] >= '0' && src[i - 1] <= '9') {
            // Has to be tested before character literals: the mark in 86'400 would otherwise open
            // one and swallow the code up to the next single quote. No close is needed, because
            // the digit before it was code and has closed any literal.
            ++i;  // a digit separator (86'400)
        } else if (ch == '\'') {
            // Skipping the whole character literal keeps a quote such as '"' from opening a string
            // and turning the rest of the source inside out.
            close();
            ++i;
            while (i < src.size() && src[i] != '\'') i += src[i] == '\\' ? 2 : 1;
            ++i;
        } else {
            close();
            ++i;
        }
    }
    // A source may end on a literal with no code after it to close it.
    close();
    return out;
}

}  // namespace

// A net under the table above: no string literal of the program's sources holds one of those
// words, whether or not a test reaches the text it builds.
TEST(ShownTexts, NoLiteralInTheSourcesNamesAScreenOrTheMac) {
    // The built-in disk rules also describe macOS places, which find nothing here; the rules for
    // this system's places are checked above.
    const std::set<std::string> skipped{"TolvarCore/drill/DiskRules.cpp"};
    std::vector<std::string> failures;
    // Counted to show that the sweep really read something; an empty folder would give no failures
    // either.
    std::size_t files = 0, seen = 0;
    for (const std::string folder : {"TolvarCore", "tolvard"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TOLVAR_SOURCE_DIR) / folder)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".hpp") continue;
            // Relative to the source root, so it can be compared with the skipped names and reads
            // the same on any computer.
            const std::string relative = fs::relative(entry.path(), TOLVAR_SOURCE_DIR).string();
            if (skipped.contains(relative)) continue;
            ++files;
            for (const auto& [line, text] : literals(slurp(entry.path().string()))) {
                ++seen;
                // linuxOffences isn't applied here, because the sources also hold wording that is
                // used just on a Mac. Literals are judged one by one, so a phrase pieced together
                // at run time isn't seen here; that is left to the tests that build the texts.
                auto found = offences(text);
                for (auto& k : keyOffences(text)) found.push_back(std::move(k));
                for (const auto& phrase : found)
                    failures.push_back(relative + ":" + std::to_string(line) + ": \"" + phrase + "\" in: " + text);
            }
        }
    }
    EXPECT_GT(files, 100u);
    EXPECT_GT(seen, 1000u);
    EXPECT_TRUE(failures.empty()) << joinedLines(failures);
}

// The sweep itself finds what it is for, and leaves keys, names and other apps' paths alone.
TEST(ShownTexts, TheCheckFindsTheScreensAndTheMacOnly) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"its log is in Tolvar → Services.", {"Tolvar →"}},
        {"(Settings → Disk → Coding worktrees: Alert me)", {"Settings →"}},
        {"turn it on in Settings.", {"in Settings"}},
        {"Keeps this Mac cool.", {"Mac"}},
        {"check `memory_pressure`, swap in `sysctl vm.swapusage`", {"memory_pressure", "sysctl vm.", "vm.swapusage"}},
        {"Docker Desktop → Settings → Resources to shrink the disk.", {}},
        {"Settings changed", {}},
        {"MacBook Pro and macaroni", {}},
        {"config.json: tidy.worktreeBuilds: Alert me", {}},
    };
    // The whole list is compared, so both a missed phrase and an extra one fail. "Docker Desktop →
    // Settings → Resources" passes because an arrow stands before Settings, while "(Settings →
    // Disk" has a bracket there.
    for (const auto& [text, want] : cases) EXPECT_EQ(offences(text), want) << text;

    // Settings named with a value of their own kind; the texts these checks were made for fail.
    const std::vector<std::pair<std::string, std::vector<std::string>>> keys{
        {"config.json: care.cleanCachesBelowGB (the free GB below which it clears caches) and "
         "docker.clearWhenDiskLow set to true.",
         {"care.cleanCachesBelowGB set to true"}},
        {"config.json: care.cleanCachesBelowGB set to the free GB below which it clears caches, and "
         "docker.clearWhenDiskLow set to true.",
         {}},
        {"set config.json: agents.stopIdle to true.", {}},
        {"set config.json: alerts.cpuPercent to true.", {"alerts.cpuPercent set to true"}},
        {"config.json: care.appCheckpoints set to auto.", {}},
        {"(config.json: tidy.worktreeBuilds: auto)", {}},
        {"config.json: calm.enabled set to auto.", {"calm.enabled set to auto"}},
        {"config.json: calm.enabld set to true.", {"calm.enabld names no setting"}},
        {"node.js set to true", {}},
    };
    // In the first case true applies to both keys of the list, but cleanCachesBelowGB isn't a
    // boolean and is the one reported. In the second, "set to the" is prose and is ignored, and
    // the Docker key is matched separately and fits.
    for (const auto& [text, want] : keys) EXPECT_EQ(keyOffences(text), want) << text;

    const std::vector<std::pair<std::string, std::vector<std::string>>> here{
        {" Tolvar can clear rebuildable caches, like Xcode build files and package downloads", {"Xcode"}},
        {"CPU at 95% for 3 minutes. Busiest: .", {"Busiest: ."}},
        {"Swap grew 2.0 GB in 10 minutes. Biggest: .", {"Biggest: ."}},
        {"CPU at 95% for 3 minutes. Busiest: clang 180%.", {}},
    };
    for (const auto& [text, want] : here) EXPECT_EQ(linuxOffences(text), want) << text;

    // One entry is expected: neither the digit separator nor the character literal may count as a
    // string or hide the one between them.
    EXPECT_EQ(literals("x = 86'400; y = \"a\"; z = 'q';"), (std::vector<std::pair<int, std::string>>{{1, "a"}}));
    const auto found =
        literals("auto a = \"one \"  // \"two\"\n   \"\\u2192 three\"; char q = '\"'; f(R\"x(raw \"here\")x\");");
    // Fatal, since the checks below index into the list.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (std::pair<int, std::string>{1, "one → three"}));
    EXPECT_EQ(found[1], (std::pair<int, std::string>{2, "raw \"here\""}));
}
