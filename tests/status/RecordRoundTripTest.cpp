// Every JSON record of the core in one table: a filled value is written with exactly the keys of
// its file format and reads back equal, and each key it may not do without makes it unreadable.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "StatusFixtures.hpp"
#include "cleanup/InstallerCache.hpp"
#include "foundation/ActiveDays.hpp"
#include "foundation/Config.hpp"
#include "foundation/FileFacts.hpp"
#include "foundation/FileStamp.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Service.hpp"
#include "relief/AppTotal.hpp"
#include "relief/FrontTracker.hpp"
#include "relief/Notices.hpp"
#include "sampling/ActivityHistory.hpp"
#include "services/ServicePids.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;

namespace {

using Keys = std::set<std::string>;

// One table row with the record's type erased: the three functions hide it, so rows for unlike
// types fit in one vector and the tests can loop over them. The key sets overlap: optional and
// defaulted are parts of keys, and a key in neither is required.
struct RecordCase {
    std::string name;
    json written;  // the filled value's JSON form
    std::optional<std::string> text;
    Keys keys;       // every key of the format
    Keys optional;   // left out when absent; missing or null reads as absent
    Keys defaulted;  // always written; missing reads as a default
    Keys nullable;   // null reads: the optional keys, and defaulted ones where the format says so
    std::function<bool(const std::string&)> readsBackEqual;
    std::function<bool(const json&)> readable;
    std::function<json(const json&)> rewritten;  // read, then written again
};

// `filled` must have every optional field present, so that all keys are written.
template <class R>
RecordCase record(std::string name, const R& filled, Keys keys, Keys optional = {}, Keys defaulted = {}) {
    // The lambdas below are where the type R survives; a row built here can later decode without
    // naming it. Passing a value with an unset optional field makes the exact key comparison fail,
    // because that key isn't written.
    RecordCase c;
    c.name = std::move(name);
    c.written = json(filled);
    c.text = encode(filled);
    c.keys = std::move(keys);
    // Copied before optional is moved from on the next line. In the other order nullable would
    // take a moved-from set, and the null checks could expect optional keys to be refused.
    c.nullable = optional;
    c.optional = std::move(optional);
    c.defaulted = std::move(defaulted);
    // Captured by value, since many rows pass a temporary that is gone once the row is built; a
    // reference would dangle when the tests call this.
    c.readsBackEqual = [filled](const std::string& text) {
        auto back = decode<R>(text);
        return back && *back == filled;
    };
    c.readable = [](const json& j) { return decodeJSON<R>(j).has_value(); };
    // value() throws when the object can't be read, so an unreadable one fails the test rather
    // than giving an empty key set.
    c.rewritten = [](const json& j) { return json(decodeJSON<R>(j).value()); };
    return c;
}

// Gives the top-level names alone, so the keys of a nested record are left to that record's own
// row. A set makes the comparison independent of the order in which members are written. A member
// holding null still counts as a key.
Keys keysOf(const json& j) {
    Keys keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}

// A whole number of seconds. As text it is 2024-05-01T12:34:56Z, a form with no place for a
// fraction, so a fractional time here couldn't be relied on to read back equal.
const Date t{1714566896};

Program fullProgram() {
    Program p = test::program(31, "node", 2.5, 140.25);
    p.startedBy = "zsh ← Terminal";
    p.isApp = true;
    return p;
}

ActivityHistory::Point fullPoint() {
    using ActivityHistory::Top;
    // The optional parts diskRealGB, cpuTop, memoryTop and diskWriters are filled as well, here
    // with 78.5, clang, java and two writers. The fields are given by position, so a field added
    // in the middle of the struct shifts the rest.
    return ActivityHistory::Point{t,
                                  37.5,
                                  14.25,
                                  1.5,
                                  80,
                                  78.5,
                                  Thermal::serious,
                                  Top{"clang", 180},
                                  Top{"java", 6.5},
                                  std::vector<Top>{{"cargo", 1.25}, {"npm", 0.5}}};
}

Service fullService() {
    // The table lists no optional key for Service, so even fields such as tunnelName or container
    // must be in the JSON. The configuration test uses this value again as its single service.
    Service s("web", "Web app");
    s.enabled = false;
    s.tunnelName = "home";
    s.localURL = "http://localhost:3000";
    s.command = {"npm", "run", "dev"};
    s.directory = "/Users/me/web";
    s.environment = {{"PORT", "3000"}};
    s.healthURL = "http://localhost:3000/health";
    s.publicURL = "https://web.example.com";
    s.onDemand = true;
    s.group = "front";
    s.needs = {"db"};
    s.container = "web-1";
    return s;
}

AgentSession fullSession() {
    return AgentSession{"cli:abc",    AgentSession::Tool::claudeCode, "fix the tests", "/Users/me/shop", t, 4096, true,
                        "app:parent", "/Users/me/.claude-work"};
}

HeadsUp fullHeadsUp() {
    HeadsUp h;
    h.pending["ai:14"] = test::richStatus().headsUp->front();
    h.kept["device:iosSimulator"] = t + 3600;
    return h;
}

std::vector<RecordCase> allRecords() {
    // Many rows are parts of this one fixture, reached by dereferencing optionals and calling
    // front(). The fixture must fill each part used: an empty one is undefined behaviour while the
    // table is built, before a test can report it.
    const Status status = test::richStatus();
    const ServiceStatus& service = status.services.front();
    // A row gives the name, a filled value and the full key set, then the optional and the
    // defaulted keys where there are any. A key newly added to a record must be entered in the
    // full set, and in the fourth argument too if it can be left out. In the Leftover row the
    // three defaulted keys may be missing but not null; the last row differs, as its defaulted
    // keys may be null too.
    return {
        record("Status", status,
               {"updated",
                "helperStarted",
                "services",
                "system",
                "swapTrendGB",
                "topMemory",
                "topCPU",
                "calmed",
                "idleBig",
                "lastArchive",
                "devices",
                "lastClean",
                "lastCleanFreedGB",
                "helperCPUPercent",
                "helperMemoryMB",
                "tools",
                "freezeRisk",
                "slowedNow",
                "couldFree",
                "hung",
                "hangWatch",
                "leftovers",
                "readingEverySeconds",
                "wakeups",
                "stale",
                "docker",
                "disk",
                "pausedUntil",
                "onDefaults",
                "headsUp",
                "tidySoon",
                "claudeAtRisk",
                "claudePeriodDays",
                "installers",
                "freeChoices",
                "stopping",
                "events"},
               {"lastArchive", "lastClean", "lastCleanFreedGB", "couldFree", "wakeups", "docker", "disk", "pausedUntil",
                "onDefaults", "headsUp", "tidySoon", "claudeAtRisk", "claudePeriodDays", "installers", "freeChoices",
                "stopping"}),
        record("InstallerReport", *status.installers,
               {"at", "seconds", "downloadsReadable", "opened", "installers", "mounted"}),
        record("Installer", status.installers->installers.front(),
               {"path", "kind", "bytes", "app", "appPath", "match", "mounted"}),
        record("MountedInstaller", status.installers->mounted.front(), {"mountPoint", "image", "app"}),
        record("InstallerApp", InstallerApp{"code", "deb:code", "1.85.2"}, {"name", "bundleID", "version"},
               {"bundleID", "version"}),
        record("InstallerCache::Entry",
               InstallerCache::Entry{98'000'000, t, {InstallerApp{"code", "deb:code", "1.85.2"}}},
               {"bytes", "modified", "apps"}),
        record("DiskReport", *status.disk,
               {"at", "seconds", "spots", "worktrees", "growth", "fillPerDay", "daysLeft", "cardCount", "cardSeconds",
                "groupList", "worktreeCount", "keptList", "updateWaiting", "recent", "oldDeviceSupport", "idleFlutter",
                "checkpoints", "drill"},
               {"fillPerDay", "daysLeft", "cardCount", "cardSeconds", "keptList", "updateWaiting", "recent",
                "oldDeviceSupport", "idleFlutter", "checkpoints", "drill"}),
        record("DiskReport::Spot", status.disk->spots.front(), {"name", "path", "kind", "gb", "privateGB"},
               {"privateGB"}),
        record("DiskReport::Growth", status.disk->growth.front(), {"name", "gb", "since", "note"}, {"note"}),
        record("DiskReport::Group", status.disk->groupList.front(), {"name", "path", "count", "gb"}),
        record("DiskReport::Kept", status.disk->keptList->front(), {"name", "why"}),
        record("Worktree", status.disk->worktrees.front(),
               {"path",         "repo",       "project",  "branch",          "head",          "merged",
                "changed",      "untracked",  "newFiles", "untrackedBuilds", "releaseBuilds", "junk",
                "keep",         "lastChange", "created",  "inUse",           "locked",        "lastBuilt",
                "openIn",       "runsInside", "builds",   "restGB",          "buildsTotalGB", "buildsPrivateTotalGB",
                "restPrivateGB"},
               {"head", "newFiles", "untrackedBuilds", "releaseBuilds", "junk", "locked", "lastBuilt", "openIn",
                "runsInside", "buildsTotalGB", "buildsPrivateTotalGB", "restPrivateGB"}),
        record("BuildFolder", status.disk->worktrees.front().builds.front(),
               {"path", "project", "projectPath", "kind", "gb", "idleDays", "privateGB", "spare"},
               {"privateGB", "spare"}),
        record("CheckpointFolder", status.disk->checkpoints->front(), {"id", "app", "path", "gb", "appRunning", "cost"},
               {"cost"}),
        record("DeviceSupportFolder", status.disk->oldDeviceSupport->front(),
               {"name", "model", "version", "gb", "lastUsed", "older"}, {"lastUsed"}),
        record("ServiceStatus", service,
               {"id", "name", "enabled", "state", "pid", "since", "restarts", "lastExit", "health", "publicHealth",
                "otherPids", "adopted", "waitingFor", "memoryGB", "cpuPercent"},
               {"pid", "since", "lastExit", "adopted", "waitingFor", "memoryGB", "cpuPercent"}),
        record("Check", service.health, {"ok", "code", "ms", "at", "failuresInARow"}, {"code", "ms", "at"}),
        record("Event", status.events.front(), {"at", "level", "text"}),
        record("IdleProgram", IdleProgram{fullProgram(), 7200.5}, {"program", "idleSeconds"}),
        record("SystemSample", status.system,
               {"cpuPercent", "load1", "cores", "thermal", "memoryTotalGB", "memoryUsedGB", "compressedGB",
                "memoryPressure", "swapUsedGB", "swapTotalGB", "diskFreeGB", "diskRealFreeGB", "diskTotalGB"},
               {"diskRealFreeGB"}),
        record("Program", fullProgram(), {"pid", "name", "gb", "cpuPercent", "startedBy", "isApp"}, {"startedBy"}),
        record("ActivityHistory::Top", ActivityHistory::Top{"clang", 180.5}, {"name", "value"}),
        record("ActivityHistory::Point", fullPoint(),
               {"at", "cpu", "memoryGB", "swapGB", "diskFreeGB", "diskRealGB", "thermal", "cpuTop", "memoryTop",
                "diskWriters"},
               {"diskRealGB", "cpuTop", "memoryTop", "diskWriters"}),
        record("ToolUsage", ToolUsage{"Claude Code", ToolKind::agent, 3, 1.25, 12.5, 30, {fullProgram()}},
               {"name", "kind", "processes", "gb", "cpuPercent", "idleSeconds", "top"}),
        record("DeviceStatus", status.devices.front(), {"kind", "names", "idleSeconds", "gb"}),
        record("DockerStatus", *status.docker,
               {"engine", "running", "stopped", "idleSeconds", "gb", "disk", "down", "engineDown"},
               {"disk", "down", "engineDown"}),
        record("DockerDisk", *status.docker->disk,
               {"imagesGB", "danglingImagesGB", "buildCacheGB", "containersGB", "volumesGB"}),
        record("DockerContainer", DockerContainer{"a1", "api", true}, {"id", "name", "running"}),
        record("Leftover", status.leftovers.front(),
               {"pid", "name", "gb", "session", "stopsInSeconds", "busy", "sessionEnded", "idleEnough"},
               {"stopsInSeconds"}, {"busy", "sessionEnded", "idleEnough"}),
        record("HungApp", status.hung.front(), {"program", "seconds"}),
        record("StoppingProgram", status.stopping->front(), {"pid", "name", "since"}),
        record("HeadsUp::Pending", status.headsUp->front(), {"id", "what", "why", "verb", "warned", "due"}),
        record("HeadsUp", fullHeadsUp(), {"pending", "kept"}),
        record("StaleItem", status.stale.front(),
               {"id", "kind", "title", "gb", "swappedGB", "idleSeconds", "pid", "window", "pids"}, {"window"}),
        record("FreeChoices", *status.freeChoices, {"at", "choices"}),
        record("FreeChoice", status.freeChoices->choices.front(),
               {"id", "kind", "title", "detail", "gb", "pids", "risk"}),
        record("AppTotal", AppTotal{"/Applications/Mail.app", "Mail", 23, 3, 1.25},
               {"bundle", "name", "pid", "processes", "gb"}, {"pid"}),
        record("WindowKey", WindowKey{19, 7}, {"pid", "id"}),
        record("Notices::Entry", Notices::Entry{t, "Stopped ollama", "memory was full", "zsh ← Terminal"},
               {"at", "what", "why", "startedBy"}, {"startedBy"}),
        record("ActiveDays", ActiveDays{{"2024-04-30", "2024-05-01"}, "2024-04-30"}, {"days", "first"}, {"first"}),
        record("FileStamp", FileStamp{1714566896, 250, 4096, 77}, {"seconds", "nanoseconds", "size", "inode"}),
        record("fileFacts::Row", fileFacts::Row{"/a/b", FileStamp{1, 2, 3, 4}}, {"path", "stamp"}),
        record("Service", fullService(),
               {"id", "name", "enabled", "kind", "tunnelName", "localURL", "command", "directory", "environment",
                "healthURL", "publicURL", "onDemand", "group", "needs", "container"}),
        record("ServicePid", ServicePid{"web", "Web app", 4242, 1714566896, std::string("2200a0888e39f14429c25200")},
               {"id", "name", "pid", "started", "fingerprint"}, {"fingerprint"}),
        record("AgentSession", fullSession(),
               {"id", "tool", "title", "folder", "lastActive", "bytes", "archived", "parent", "configDir"},
               {"parent", "configDir"}),
        record("ArchivedSession",
               ArchivedSession{fullSession(), "/Users/me/.claude/projects/-shop", "cli-abc.tar.gz", true},
               {"session", "originalFolder", "file", "underWay"}, {"underWay"}),
        record("Sessions::TranscriptFacts", Sessions::TranscriptFacts{"fix the tests", "/Users/me/shop", 150},
               {"title", "cwd", "extraBytes"}, {"title", "cwd"}),
        record("TidySoon::Item", status.tidySoon->front(), {"id", "kind", "title", "folder", "due"}),
        [] {
            // Built in a lambda because nullable has to be changed after record() returns, which a
            // plain call in the list can't do.
            auto c = record("Config::MemoryGuard", Config::MemoryGuard{"node", 10.5, false},
                            {"name", "overGB", "onlyWhenTight"}, {}, {"overGB", "onlyWhenTight"});
            // record() sets nullable to the optional keys, here none. MemoryGuard reads null as
            // the default too, so a guard with "overGB": null is accepted; without this line the
            // test would expect it to be refused.
            c.nullable = c.defaulted;
            return c;
        }(),
    };
}

}  // namespace

// The exact key set catches both a field the writer forgot and a key the table doesn't know.
// Equality after a round trip through text then catches a field that is written but not read, as
// long as its value differs from the default.
TEST(RecordRoundTrip, FilledValuesWriteExactlyTheirKeysAndReadBackEqual) {
    for (const auto& c : allRecords()) {
        EXPECT_EQ(keysOf(c.written), c.keys) << c.name;
        ASSERT_TRUE(c.text) << c.name;
        EXPECT_TRUE(c.readsBackEqual(*c.text)) << c.name;
        json extra = c.written;
        extra["aKeyNoReaderKnows"] = json::array({1, "two"});
        EXPECT_TRUE(c.readable(extra)) << c.name << ": unknown keys are ignored";
    }
}

// Damages one key at a time, first by removing it and then by setting it to null, because the two
// can differ. For Leftover, a missing busy is read but a null busy is refused; stopsInSeconds may
// be missing or null; pid may be neither.
TEST(RecordRoundTrip, EveryKeyThatIsNotOptionalIsNeeded) {
    for (const auto& c : allRecords()) {
        // The undamaged object must be readable first. Otherwise the checks on required keys would
        // pass for the wrong reason, since the damaged copies would be refused anyway.
        ASSERT_TRUE(c.readable(c.written)) << c.name;
        for (const auto& key : c.keys) {
            const bool mayBeMissing = c.optional.contains(key) || c.defaulted.contains(key);
            json missing = c.written;
            missing.erase(key);
            EXPECT_EQ(c.readable(missing), mayBeMissing) << c.name << " without " << key;
            json null = c.written;
            null[key] = nullptr;
            EXPECT_EQ(c.readable(null), c.nullable.contains(key)) << c.name << " with " << key << " null";
        }
        // A value of the wrong shape has to give an empty result and not an exception that
        // escapes: an empty array here, a JSON null on the next line.
        EXPECT_FALSE(c.readable(json::array())) << c.name;
        EXPECT_FALSE(c.readable(json())) << c.name;
    }
}

TEST(RecordRoundTrip, AbsentOptionalsAreLeftOutAndEverythingElseIsWritten) {
    for (const auto& c : allRecords()) {
        // Leaves the smallest object that should still be readable. For Leftover that is 4 of 8
        // keys: pid, name, gb and session.
        json sparse = c.written;
        for (const auto& key : c.optional) sparse.erase(key);
        for (const auto& key : c.defaulted) sparse.erase(key);
        // What comes back has the defaulted keys again but not the optional ones. Leftover is
        // rewritten with 7 keys, the 4 it had plus busy, sessionEnded and idleEnough;
        // stopsInSeconds stays out. An optional written as null would fail, since its key would be
        // counted.
        Keys expected;
        for (const auto& key : c.keys)
            if (!c.optional.contains(key)) expected.insert(key);
        EXPECT_EQ(keysOf(c.rewritten(sparse)), expected) << c.name;
    }
}

// The configuration is the one record read over its defaults; its own form still needs every key.
TEST(RecordRoundTrip, TheConfigurationsOwnFormNeedsEverySection) {
    // The two lists get an entry each so that the equality check below also covers a service and a
    // guard nested in the configuration.
    Config c;
    c.services = {fullService()};
    c.memoryGuards = {Config::MemoryGuard{"node", 10.5, false}};
    const json written = c;
    // Fifteen sections at the top level. A new one must be added to this set; the loop below takes
    // its keys from the written object, so it then requires the section without an edit.
    EXPECT_EQ(keysOf(written), (Keys{"services", "alerts", "calm", "care", "agents", "devices", "freeze", "cleanup",
                                     "stale", "docker", "setup", "tidy", "privacy", "bigAI", "memoryGuards"}));
    EXPECT_EQ(decodeJSON<Config>(written), c);
    for (const auto& key : keysOf(written)) {
        json missing = written;
        missing.erase(key);
        // decodeJSON doesn't fill a missing section from the defaults; the whole configuration is
        // refused.
        EXPECT_FALSE(decodeJSON<Config>(missing)) << key;
    }
}
