/*
 * Builds the records that the status tests start from. Small helpers make a program or a running
 * service; fullBuildFolder() feeds fullWorktree(), both feed fullDiskReport(), and richStatus()
 * puts everything together around one fixed moment t. Other times are offsets from t, so the
 * result is the same on each run. Tests compare texts and positions taken from these values
 * literally, so a changed pid, id, offset or list order here can break their expectations. Each
 * call returns a new object that a test may alter freely.
 */
#pragma once
// Records with every field filled, shared by the status tests.
#include "status/Status.hpp"

namespace tolvar::test {

// Memory and CPU are two doubles in a row, so swapping them still compiles: program(12, "clang",
// 0.5, 180) means half a gigabyte and 180 percent.
inline Program program(std::int32_t pid, const std::string& name, double gb = 1, double cpu = 0) {
    Program p;
    p.pid = pid;
    p.name = name;
    p.gb = gb;
    p.cpuPercent = cpu;
    return p;
}

// Sets only the state and a pid. Checks, restarts and other pids stay as the constructor leaves
// them, so a test adds just the condition it is about. Expected texts contain the 4242 literally.
inline ServiceStatus runningService(const std::string& id, const std::string& name) {
    ServiceStatus row(id, name);
    row.state = ServiceStatus::State::running;
    row.pid = 4242;
    return row;
}

// Every field present, every list non-empty, all dates on whole seconds.
// A build folder, a worktree and a disk report with every field filled.
inline BuildFolder fullBuildFolder(Date t) {
    (void)t;
    // Filled by position, so the field order of BuildFolder matters: two swapped sizes would still
    // compile. The time isn't used; each call gives the same folder.
    return BuildFolder{"/w/shop-a/node_modules", "shop-a", "/w/shop-a", "node packages", 1.5, 2.25, 1.25, true};
}

inline Worktree fullWorktree(Date t) {
    Worktree w;
    w.path = "/w/shop-a";
    w.repo = "/r/shop";
    w.project = "shop";
    w.branch = "fix-tests";
    w.head = "0123abcd";
    w.merged = true;
    w.untracked = 2;
    w.newFiles = std::vector<std::string>{"notes.md"};
    w.untrackedBuilds = std::vector<std::string>{"dist/"};
    w.releaseBuilds = std::vector<std::string>{"android/app/build/outputs/"};
    w.junk = std::vector<std::string>{".DS_Store"};
    w.keep = {".env"};
    w.lastChange = t - 7200;
    w.created = t - 86400;
    w.locked = "moving";
    w.lastBuilt = t - 3600;
    w.openIn = "Cursor";
    w.runsInside = "node";
    w.builds = {fullBuildFolder(t)};
    w.restGB = 0.5;
    // The totals 1.5 and 1.25 match sizes of the single folder in builds; adding a folder there
    // means adjusting them.
    w.buildsTotalGB = 1.5;
    w.buildsPrivateTotalGB = 1.25;
    w.restPrivateGB = 0.25;
    return w;
}

inline DiskReport fullDiskReport(Date t) {
    DiskReport r(t);
    r.seconds = 12.5;
    r.spots = {DiskReport::Spot{"npm cache", "~/.npm", "packages", 3.5, 3.0}};
    r.worktrees = {fullWorktree(t)};
    // This entry has a note, while the one in recent below has none, so both states of the
    // optional are covered.
    r.growth = {DiskReport::Growth{"Downloads", 2.5, t - 86400, std::string("mostly videos")}};
    r.fillPerDay = 1.5;
    r.daysLeft = 40;
    r.cardCount = 12;
    r.cardSeconds = 0.25;
    r.groupList = {DiskReport::Group{"shop worktrees", "/w", 1, 2.0}};
    // Differs from the one worktree listed above, so mixing up the count with the size of the list
    // would show.
    r.worktreeCount = 3;
    r.keptList = std::vector<DiskReport::Kept>{{"shop-b", "not merged yet"}};
    r.updateWaiting = false;
    r.recent = std::vector<DiskReport::Growth>{{"Caches", 0.5, t - 3600, std::nullopt}};
    r.oldDeviceSupport =
        std::vector<DeviceSupportFolder>{{"iPhone14,2 17.5 (21F79)", "iPhone14,2", "17.5", 2.5, t, true}};
    r.idleFlutter = std::vector<BuildFolder>{fullBuildFolder(t)};
    r.checkpoints =
        std::vector<CheckpointFolder>{{"cursor", "Cursor", "/c/checkpoints", 1.5, true, std::string("lost")}};
    r.drill = DrillResult(t - 86400, t);
    return r;
}

// The programs in the lists have pids from 10 to 23, so a pid in a text tells where it came from:
// 13 calmed, 15 slowed, 16 hung, 17 leftover, 18 stopping. Pid 14 is shared on purpose of the ids:
// ollama is idle, has a heads-up and is offered as a choice, the last two as "ai:14".
inline Status richStatus() {
    const Date t{1714566896};
    Status s(t);
    s.helperStarted = t - 3600;

    ServiceStatus web = runningService("web", "Web app");
    web.since = t - 60;
    web.restarts = 2;
    web.lastExit = "stopped with code 1";
    // One good local answer, then one failed public check without a code or a duration. A single
    // failure stays below the two in a row at which issues() reports a check.
    web.health = Check{}.after(true, 200, 12, t - 5);
    web.publicHealth = Check{}.after(false, std::nullopt, std::nullopt, t - 5);
    web.otherPids = {100, 101};
    web.adopted = true;
    web.waitingFor = std::vector<std::string>{"db"};
    web.memoryGB = 0.5;
    web.cpuPercent = 3.25;
    // The second service stays as constructed, stopped and without a pid, which gives the tests a
    // row with empty values.
    s.services = {web, ServiceStatus("db", "Database")};

    s.system.cpuPercent = 42.5;
    s.system.memoryUsedGB = 12;
    s.system.swapUsedGB = 1.5;
    s.system.swapTotalGB = 4;
    s.system.diskFreeGB = 120;
    s.system.diskRealFreeGB = 118.5;
    s.system.thermal = Thermal::fair;
    s.system.memoryPressure = MemoryPressure::warning;
    s.swapTrendGB = 0.75;
    s.topMemory = {program(10, "node", 3.5, 12), program(11, "java", 2)};
    s.topCPU = {program(12, "clang", 0.5, 180)};
    s.calmed = {program(13, "cc1plus", 0, 0)};
    s.idleBig = {IdleProgram{program(14, "ollama", 6), 7200}};
    s.lastArchive = t - 86400;
    DeviceStatus device;
    device.kind = DeviceKind::androidEmulator;
    device.names = {"Pixel_8"};
    device.idleSeconds = 90;
    s.devices = {device};
    s.lastClean = t - 7200;
    s.lastCleanFreedGB = 2.5;
    s.helperCPUPercent = 0.5;
    s.helperMemoryMB = 24;
    ToolUsage tool;
    tool.name = "Claude Code";
    tool.gb = 1.25;
    tool.idleSeconds = 30;
    s.tools = {tool};
    s.freezeRisk = FreezeRisk::early;
    s.slowedNow = {program(15, "webpack", 2, 50)};
    s.couldFree = std::vector<std::string>{"ollama (6.0 GB)"};
    s.hung = {HungApp{program(16, "Editor", 1), 12}};
    s.hangWatch = HangWatch::on;
    Leftover leftover;
    leftover.pid = 17;
    leftover.name = "vite";
    leftover.gb = 0.75;
    leftover.session = "claude";
    leftover.stopsInSeconds = 60;
    leftover.sessionEnded = true;
    s.leftovers = {leftover};
    s.readingEverySeconds = 30;
    s.wakeups = 1234;
    // The window's id repeats its 19 and 7. The session item has no value in the second of these
    // places but carries a list of three pids, which starts with its own 20.
    s.stale = {StaleItem{"window-19-7", StaleItem::Kind::window, "Safari: “Docs”", 0, 0, 18000, 19, 7},
               StaleItem{"sessions-Claude Code",
                         StaleItem::Kind::session,
                         "3 idle Claude Code sessions",
                         2.5,
                         0.25,
                         9000,
                         20,
                         std::nullopt,
                         {20, 21, 22}}};
    s.docker =
        DockerStatus{"Colima", 2, 1, 0, 1.25, DockerDisk{2, 0.2, 1.5, 0.1, 0.3}, std::vector<std::string>{"db"}, true};
    s.disk = fullDiskReport(t);
    s.pausedUntil = t + 1800;
    s.onDefaults = true;
    HeadsUp::Pending pending;
    pending.id = "ai:14";
    pending.what = "ollama";
    pending.why = "idle for 2 hours";
    pending.verb = "Stop";
    // Warned 30 seconds before t and due 90 seconds after it, so t lies inside the waiting time.
    pending.warned = t - 30;
    pending.due = t + 90;
    s.headsUp = std::vector<HeadsUp::Pending>{pending};
    s.tidySoon = std::vector<TidySoon::Item>{
        TidySoon::Item{"session:cli:abc", TidySoon::Item::Kind::session, "fix the tests", "/work/shop", t + 86400}};
    // Dated 26 days before t, which is inside the 30 days set as claudePeriodDays below.
    s.claudeAtRisk =
        std::vector<AgentSession>{AgentSession{"cli:old", AgentSession::Tool::claudeCode, "old work", "/work/old",
                                               t - 26 * 86400.0, 2048, false, std::nullopt, std::nullopt}};
    s.claudePeriodDays = 30;
    InstallerReport installers;
    installers.at = t - 300;
    installers.seconds = 0.25;
    installers.opened = 2;
    installers.installers = {Installer{"/home/me/Downloads/code_1.85.2_amd64.deb", InstallerKind::deb, 98'000'000,
                                       "code", "", Installer::Match::exact, false}};
    installers.mounted = {MountedInstaller{"/media/me/Tool", "/home/me/Downloads/tool-2.0.iso", "tool"}};
    s.installers = installers;
    s.freeChoices = FreeChoices{t - 60,
                                {FreeChoice{"ai:14",
                                            FreeChoice::Kind::aiServer,
                                            "ollama",
                                            "Ollama · local AI server · idle 2 h · 6.0 GB",
                                            6,
                                            {14},
                                            "Stops ollama."},
                                 FreeChoice{"app:/Applications/Mail.app",
                                            FreeChoice::Kind::app,
                                            "Mail",
                                            "1 process · 0.8 GB",
                                            0.75,
                                            {23},
                                            "Mail is asked to quit."}}};
    s.stopping = std::vector<StoppingProgram>{StoppingProgram{18, "gradle", t - 120}};
    // Newest first: essentials() lists the front event, and the tests use index 1 as an older one.
    s.events = {Event{t, Event::Level::alert, "Memory is nearly full."},
                Event{t - 10, Event::Level::info, "Tolvar started."}};
    return s;
}

}  // namespace tolvar::test
