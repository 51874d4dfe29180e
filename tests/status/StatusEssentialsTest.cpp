/*
 * Pins down Status::essentials(), the list of texts that stands for what a reader of the record
 * needs to notice. Two tests compare whole lists with literal texts, one for a fresh record and
 * one for the filled record of richStatus(). Two tables then run the same loop in opposite
 * directions: a change is applied to a copy of a base record, and the list must differ for the
 * first table and stay equal for the second. The remaining tests cover the newest event, quoting,
 * item order and service rows. A field added to the list belongs in the first table, a field kept
 * out of it in the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "StatusFixtures.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using tolvar::test::program;
using tolvar::test::richStatus;
using tolvar::test::runningService;

namespace {
using Change = std::function<void(Status&)>;
// One table row: the text names the case in a failure message, and the function alters, through
// the reference, the copy that the loop compares afterwards.
struct Named {
    const char* what;
    Change change;
};
}  // namespace

// A record built from a date alone still gives a text for each single value, with 0.0, [] or
// nothing after the label where no value is set. Texts per item, such as hung or service, appear
// once their lists hold something, so fifteen is the base that items add to.
TEST(StatusEssentials, FreshRecordGivesTheFifteenTexts) {
    const std::vector<std::string> expected{"risk none",      "hangs off",      "pressure normal", "thermal nominal",
                                            "could []",       "paused 0.0",     "headsup []",      "soon []",
                                            "claudeRisk 0",   "archive 0.0",    "clean 0.0",       "disk 0.0",
                                            "installers 0.0", "choices 0.0 []", "event "};
    EXPECT_EQ(Status(Date{1714566896}).essentials(), expected);
    // The labels chosen for the risk, the pause and the installers differ from every other label.
    std::set<std::string> labels;
    // Cuts each text at its first space, so "could []" leaves "could". The set drops duplicates,
    // so a shared label would make it smaller than the list.
    for (const auto& text : expected) labels.insert(text.substr(0, text.find(' ')));
    EXPECT_EQ(labels.size(), expected.size());
}

// The fifteen labels of a fresh record return here with eleven item texts among them, 26 in all.
// Dates are the fixture's 1714566896 plus an offset: a pause until t + 1800 prints as
// 1714568696.0. A service row holds id, state, pid, local check, public check, adopted and other
// pids, and a missing pid prints as 0.
TEST(StatusEssentials, FullRecordListsEveryItemInOrder) {
    Status s = richStatus();
    s.services[0].otherPids = {100, 101};
    // The half second shows that dates keep a decimal; a whole second would print .0 even if the
    // fraction were dropped.
    s.disk = DiskReport(Date{1714566000.5});
    const std::vector<std::string> expected{"risk early",
                                            "hangs on",
                                            "pressure warning",
                                            "thermal fair",
                                            R"x(could ["ollama (6.0 GB)"])x",
                                            "paused 1714568696.0",
                                            R"(headsup ["ai:14"])",
                                            R"(soon ["session:cli:abc"])",
                                            "claudeRisk 1",
                                            "archive 1714480496.0",
                                            "clean 1714559696.0",
                                            "hung 16",
                                            "calmed 13",
                                            "slowed 15",
                                            "stopping 18",
                                            "service web running 4242 true false true [100, 101]",
                                            "service db stopped 0 false false false []",
                                            "device androidEmulator",
                                            "leftover 17 true",
                                            "stale window-19-7",
                                            "stale sessions-Claude Code",
                                            R"(docker Colima 2 1 ["db"])",
                                            "disk 1714566000.5",
                                            "installers 1714566596.0",
                                            R"(choices 1714566836.0 ["ai:14", "app:/Applications/Mail.app"])",
                                            "event 1714566896.0|alert|Memory is nearly full."};
    EXPECT_EQ(s.essentials(), expected);
}

// A row fails when its change leaves the list as it was, for example because a field was dropped
// from essentials() or is printed too coarsely.
TEST(StatusEssentials, ChangesThatReadersNeedToSeeChangeTheList) {
    const Status base = richStatus();
    const std::vector<Named> changes{
        {"freeze risk", [](Status& s) { s.freezeRisk = FreezeRisk::high; }},
        {"hang watch", [](Status& s) { s.hangWatch = HangWatch::needsPermission; }},
        {"pressure", [](Status& s) { s.system.memoryPressure = MemoryPressure::critical; }},
        {"thermal", [](Status& s) { s.system.thermal = Thermal::serious; }},
        {"could free gone", [](Status& s) { s.couldFree.reset(); }},
        {"could free text", [](Status& s) { s.couldFree->at(0) += " "; }},
        {"pause ends", [](Status& s) { s.pausedUntil.reset(); }},
        {"pause moves a fraction", [](Status& s) { *s.pausedUntil += 0.5; }},
        {"heads-up gone", [](Status& s) { s.headsUp.reset(); }},
        {"tidy-ups gone", [](Status& s) { s.tidySoon.reset(); }},
        {"another tidy-up",
         [](Status& s) {
             // Copies the first item, then alters the copy's id, which gives "session:cli:abc2"
             // beside "session:cli:abc". The standard library allows push_back of an element of
             // the same vector, even when the storage has to grow.
             s.tidySoon->push_back(s.tidySoon->front());
             s.tidySoon->back().id += "2";
         }},
        {"claude risk gone", [](Status& s) { s.claudeAtRisk.reset(); }},
        {"archive", [](Status& s) { *s.lastArchive += 1; }},
        {"clean", [](Status& s) { s.lastClean.reset(); }},
        {"third hung app",
         [](Status& s) {
             // Adds the text "hung 99" after the fixture's "hung 16".
             s.hung.push_back(HungApp{program(99, "Mail"), 1});
         }},
        {"calmed gone", [](Status& s) { s.calmed.clear(); }},
        {"slowed another", [](Status& s) { s.slowedNow[0].pid = 1000; }},
        {"stopping done", [](Status& s) { s.stopping.reset(); }},
        {"service failed", [](Status& s) { s.services[0].state = ServiceStatus::State::failed; }},
        {"service pid", [](Status& s) { s.services[0].pid = 4243; }},
        {"service pid gone", [](Status& s) { s.services[0].pid.reset(); }},
        {"local check", [](Status& s) { s.services[0].health.ok = false; }},
        {"public check", [](Status& s) { s.services[0].publicHealth.ok = true; }},
        {"adopted", [](Status& s) { s.services[0].adopted = false; }},
        {"other copies", [](Status& s) { s.services[0].otherPids.push_back(102); }},
        {"service order", [](Status& s) { std::swap(s.services[0], s.services[1]); }},
        {"device gone", [](Status& s) { s.devices.clear(); }},
        {"device kind", [](Status& s) { s.devices[0].kind = DeviceKind::iosSimulator; }},
        {"leftover session still runs", [](Status& s) { s.leftovers[0].sessionEnded = false; }},
        {"leftover pid", [](Status& s) { s.leftovers[0].pid = 18; }},
        {"stale item gone", [](Status& s) { s.stale.pop_back(); }},
        {"stale order", [](Status& s) { std::swap(s.stale[0], s.stale[1]); }},
        {"stale item id", [](Status& s) { s.stale[0].id = "window-19-8"; }},
        {"first disk look", [](Status& s) { s.disk = DiskReport(Date{1714566000}); }},
        {"installers look gone", [](Status& s) { s.installers.reset(); }},
        {"installers looked again", [](Status& s) { s.installers->at += 1; }},
        {"choices gone", [](Status& s) { s.freeChoices.reset(); }},
        {"choices computed again", [](Status& s) { s.freeChoices->at += 1; }},
        {"a choice gone", [](Status& s) { s.freeChoices->choices.pop_back(); }},
        {"no choices left", [](Status& s) { s.freeChoices->choices.clear(); }},
        {"new event",
         [](Status& s) {
             // The copy keeps level and text, so the second added on the next line is the only
             // difference in the event text: 1714566897.0 instead of 1714566896.0.
             s.events.insert(s.events.begin(), s.events.front());
             s.events[0].at += 1;
         }},
        {"newest event text", [](Status& s) { s.events[0].text = "Other."; }},
        {"newest event level", [](Status& s) { s.events[0].level = Event::Level::info; }},
        {"no events", [](Status& s) { s.events.clear(); }},
    };
    // Taken once, since base is const and each row works on its own copy; no change leaks into the
    // next row.
    const auto before = base.essentials();
    for (const auto& [what, change] : changes) {
        Status s = base;
        change(s);
        EXPECT_NE(s.essentials(), before) << what;
    }
}

TEST(StatusEssentials, EverydayChangesLeaveTheListAlone) {
    // A lambda called on the spot lets base be const although its disk report is replaced first.
    const Status base = [] {
        Status s = richStatus();
        s.disk = DiskReport(Date{1714566000});
        return s;
    }();
    const std::vector<Named> changes{
        {"cpu 10 to 95", [](Status& s) { s.system.cpuPercent = 95; }},
        {"disk report details",
         [](Status& s) {
             // The disk text carries the report's date and nothing of its contents, so these two
             // may change.
             s.disk->seconds = 3;
             s.disk->spots.push_back({"pip cache", "~/.cache/pip", "rebuildable", 2, 1});
         }},
        {"updated", [](Status& s) { s.updated += 500; }},
        {"helper started", [](Status& s) { s.helperStarted += 1; }},
        {"memory and swap",
         [](Status& s) {
             // For memory the list has the pressure level, not the gigabytes: 30 GB used at an
             // unchanged level still reads "pressure warning".
             s.system.memoryUsedGB = 30;
             s.system.swapUsedGB = 9;
             s.system.swapTotalGB = 10;
         }},
        {"disk figures",
         [](Status& s) {
             s.system.diskFreeGB = 3;
             s.system.diskRealFreeGB.reset();
         }},
        {"swap trend", [](Status& s) { s.swapTrendGB = 5; }},
        {"top lists",
         [](Status& s) {
             s.topMemory.clear();
             s.topCPU.push_back(program(1, "x"));
         }},
        {"idle big", [](Status& s) { s.idleBig.clear(); }},
        {"freed", [](Status& s) { s.lastCleanFreedGB = 9; }},
        {"own usage",
         [](Status& s) {
             s.helperCPUPercent = 7;
             s.helperMemoryMB = 90;
         }},
        {"tools", [](Status& s) { s.tools.clear(); }},
        {"interval", [](Status& s) { s.readingEverySeconds = 10; }},
        {"wakeups", [](Status& s) { s.wakeups = 99999; }},
        {"claude period", [](Status& s) { s.claudePeriodDays.reset(); }},
        {"service restarts", [](Status& s) { s.services[0].restarts += 1; }},
        {"service name and more",
         [](Status& s) {
             // The row text goes by id, so even the name may change. The enabled flag is not in it
             // either, although issues() depends on it.
             auto& r = s.services[0];
             r.name = "Renamed";
             r.enabled = false;
             r.since.reset();
             r.lastExit.reset();
             r.waitingFor.reset();
             r.memoryGB = 7;
             r.cpuPercent = 70;
         }},
        {"check details",
         [](Status& s) {
             // Only ok is printed of a check. It has to keep its value here, since flipping it
             // changes the row text.
             auto& c = s.services[0].health;
             c.code = 503;
             c.ms = 999;
             c.at.reset();
             c.failuresInARow = 7;
         }},
        {"device details",
         [](Status& s) {
             s.devices[0].names.push_back("b");
             s.devices[0].idleSeconds = 1e4;
         }},
        {"leftover details",
         [](Status& s) {
             // "leftover 17 true" is made of the pid and sessionEnded; these four fields are
             // outside it.
             s.leftovers[0].gb = 8;
             s.leftovers[0].stopsInSeconds.reset();
             s.leftovers[0].busy = true;
             s.leftovers[0].name = "other";
         }},
        {"hung and slowed details",
         [](Status& s) {
             s.hung[0].seconds = 600;
             s.slowedNow[0].gb = 9;
             s.hung[0].program.name = "x";
         }},
        {"heads-up details",
         [](Status& s) {
             // A later time or another wording keeps the id "ai:14", and the id is what the list
             // quotes.
             s.headsUp->at(0).due += 60;
             s.headsUp->at(0).what = "x";
         }},
        {"stopping details",
         [](Status& s) {
             s.stopping->at(0).name = "x";
             s.stopping->at(0).since += 3;
         }},
        {"stale details",
         [](Status& s) {
             s.stale[1].gb = 9;
             s.stale[1].idleSeconds += 60;
             // pop_back needs a non-empty list; the fixture gives this item three pids.
             s.stale[1].pids.pop_back();
             s.stale[0].title = "x";
         }},
        {"choice details",
         [](Status& s) {
             // The choices text holds the time of the computation and the ids, so these five
             // fields may differ.
             auto& c = s.freeChoices->choices[0];
             c.gb = 7;
             c.detail = "x";
             c.title = "y";
             c.pids.push_back(99);
             c.risk = "z";
         }},
        {"older events",
         [](Status& s) {
             // Index 1 is the older of the fixture's two events. The one appended next shows that
             // the number of events isn't printed.
             s.events[1].text = "changed";
             s.events.push_back(s.events[1]);
         }},
    };
    const auto before = base.essentials();
    for (const auto& [what, change] : changes) {
        Status s = base;
        change(s);
        EXPECT_EQ(s.essentials(), before) << what;
    }
}

TEST(StatusEssentials, FiftyNineOlderEventsChangingDoNotCount) {
    Status s(Date{1000});
    // The dates run from 1000.0 at the front down to 941.0 at the back, so the front event is the
    // newest.
    for (int i = 0; i < 60; ++i)
        s.events.push_back(Event{Date{1000.0 - i}, Event::Level::info, std::string("e").append(std::to_string(i))});
    const auto before = s.essentials();
    // Starts at 1 to leave the listed event alone; touching index 0 would change the last text.
    for (size_t i = 1; i < s.events.size(); ++i) s.events[i].text = std::string("changed");
    EXPECT_EQ(s.essentials(), before);
    EXPECT_EQ(before.back(), "event 1000.0|info|e0");
}

TEST(StatusEssentials, ListsAreQuotedSoDifferentValuesNeverPrintAlike) {
    Status one(Date{0}), two(Date{0});
    // One string that itself contains quote, comma, quote. Without escaping, both records would
    // print ["a", "b"], and one entry would look like two.
    one.couldFree = std::vector<std::string>{"a\", \"b"};
    two.couldFree = std::vector<std::string>{"a", "b"};
    EXPECT_NE(one.essentials(), two.essentials());
    EXPECT_EQ(two.essentials()[4], R"(could ["a", "b"])");

    // An empty list prints [], like an absent one, while a list holding one empty string has an
    // entry and must print differently.
    Status empty(Date{0}), blank(Date{0});
    empty.couldFree = std::vector<std::string>{};
    blank.couldFree = std::vector<std::string>{""};
    EXPECT_EQ(empty.essentials(), Status(Date{0}).essentials()) << "an absent list counts as empty";
    EXPECT_NE(blank.essentials(), empty.essentials());
}

TEST(StatusEssentials, HungAppsComeBeforeCalmedPrograms) {
    Status s(Date{0});
    s.hung = {HungApp{program(1, "A"), 5}, HungApp{program(2, "B"), 5}};
    s.calmed = {program(9, "C")};
    // Added after calmed was filled, so the order checked below has to come from essentials() and
    // not from the order of assignment.
    s.hung.push_back(HungApp{program(3, "D"), 5});
    auto list = s.essentials();
    auto at = [&](const std::string& text) { return std::find(list.begin(), list.end(), text) - list.begin(); };
    EXPECT_EQ(at("hung 3"), at("hung 2") + 1);
    EXPECT_EQ(at("calmed 9"), at("hung 3") + 1);
    // Fifteen texts of a record without items, three hung and one calmed.
    EXPECT_EQ(list.size(), 19u);
}

TEST(StatusEssentials, ServiceRowTextsFollowTheirStates) {
    Status s(Date{0});
    s.services = {runningService("api", "API")};
    const auto running = s.essentials();
    EXPECT_NE(std::find(running.begin(), running.end(), "service api running 4242 false false false []"),
              running.end());
    s.services[0].restarts = 9;
    EXPECT_EQ(s.essentials(), running);
    // The pid stays 4242, so the state word alone has to make the difference.
    s.services[0].state = ServiceStatus::State::failed;
    EXPECT_NE(s.essentials(), running);
}
