// The menu's plain values: headline, icon label, service rows and the services section.
#include <gtest/gtest.h>

#include "menu/MenuBarPlan.hpp"

using namespace tolvar;
using namespace tolvar::MenuBarPlan;
using Health = Status::Health;
using State = ServiceStatus::State;

namespace {

Status::Issue issue(Health level, std::string text) { return Status::Issue{level, std::move(text)}; }

ServiceStatus statusOf(const std::string& id, State state) {
    ServiceStatus s(id, id);
    s.state = state;
    return s;
}

Service service(const std::string& id, bool enabled = true, bool onDemand = false) {
    Service s(id, id);
    s.enabled = enabled;
    s.onDemand = onDemand;
    return s;
}

}  // namespace

TEST(MenuBarPlan, Headline) {
    EXPECT_EQ(headline({}), (Headline{"All good", "Nothing needs a look", Health::good}));
    EXPECT_EQ(headline({issue(Health::warning, "swap is high")}),
              (Headline{"Swap is high", "Needs a look", Health::warning}));
    EXPECT_EQ(headline({issue(Health::bad, "web is down")}),
              (Headline{"Web is down", "Something's wrong", Health::bad}));
    EXPECT_EQ(headline({issue(Health::bad, "a"), issue(Health::warning, "b")}).subtitle, "1 more thing needs a look");
    EXPECT_EQ(headline({issue(Health::bad, "a"), issue(Health::warning, "b"), issue(Health::warning, "c")}).subtitle,
              "2 more things need a look");
    EXPECT_EQ(capitalized("ärger"), "Ärger");
    EXPECT_EQ(capitalized(""), "");
}

TEST(MenuBarPlan, IconLabel) {
    EXPECT_EQ(iconLabel(Health::good, false), "Tolvar: all good");
    EXPECT_EQ(iconLabel(Health::warning, false), "Tolvar: needs a look");
    EXPECT_EQ(iconLabel(Health::bad, true), "Tolvar: something's wrong, automatic actions paused");
}

TEST(MenuBarPlan, ServiceRows) {
    ServiceStatus stopped = statusOf("api", State::stopped);
    ServiceStatus exited = stopped;
    exited.lastExit = "exited with code 1";
    ServiceStatus waiting = statusOf("api", State::waiting);
    ServiceStatus waitingFor = waiting;
    waitingFor.waitingFor = std::vector<std::string>{"db", "cache"};
    ServiceStatus emptyWait = waiting;
    emptyWait.waitingFor = std::vector<std::string>{};
    ServiceStatus running = statusOf("api", State::running);
    ServiceStatus starting = statusOf("api", State::starting);
    ServiceStatus restarting = statusOf("api", State::restarting);
    auto upBut = issue(Health::warning, "api is up, but its app isn't answering");
    struct Case {
        const char* name;
        Service svc;
        const ServiceStatus* status;
        std::vector<Status::Issue> issues;
        std::string subtitle;
        Dot dot;
        bool fine;
    } cases[] = {
        {"off", service("api", false), nullptr, {}, "Off", Dot::idle, true},
        {"off on demand", service("api", false, true), nullptr, {}, "Off · starts when asked", Dot::idle, true},
        {"no status", service("api"), nullptr, {}, "Starting", Dot::idle, false},
        {"running", service("api"), &running, {}, "Running", Dot::good, true},
        {"running, up but", service("api"), &running, {upBut}, "Up, but its app isn't answering", Dot::warning, false},
        {"starting ignores the issue", service("api"), &starting, {upBut}, "Starting", Dot::idle, false},
        {"restarting", service("api"), &restarting, {}, "Restarting", Dot::idle, false},
        {"other name does not match",
         service("api"),
         &running,
         {issue(Health::bad, "apiserver isn't running")},
         "Running",
         Dot::good,
         true},
        {"unreachable",
         service("api"),
         &running,
         {issue(Health::bad, "api can't be reached from outside")},
         "Can't be reached from outside",
         Dot::bad,
         false},
        {"stopped", service("api"), &stopped, {}, "Isn't running", Dot::bad, false},
        {"stopped with exit", service("api"), &exited, {}, "Isn't running · exited with code 1", Dot::bad, false},
        {"waiting", service("api"), &waiting, {}, "Waiting", Dot::idle, false},
        {"waiting empty", service("api"), &emptyWait, {}, "Waiting", Dot::idle, false},
        {"waiting for", service("api"), &waitingFor, {}, "Waiting for db, cache", Dot::idle, false},
    };
    for (const auto& c : cases) {
        ServiceRow r = row(c.svc, c.status, c.issues);
        EXPECT_EQ(r.subtitle, c.subtitle) << c.name;
        EXPECT_EQ(r.dot, c.dot) << c.name;
        EXPECT_EQ(r.fine, c.fine) << c.name;
        EXPECT_EQ(r.id, "api") << c.name;
    }
}

TEST(MenuBarPlan, GroupSummaryDotAndNames) {
    ServiceRow fineOn{"a", "a", "", Dot::good, true, true};
    ServiceRow badOn{"b", "b", "", Dot::bad, true, false};
    ServiceRow off{"c", "c", "", Dot::idle, false, true};
    EXPECT_EQ(groupSummary({fineOn, fineOn, badOn, off}), "2 of 3 running · 1 off");
    EXPECT_EQ(groupSummary({off, off}), "All 2 off");
    EXPECT_EQ(groupSummary({off}), "Off");
    EXPECT_EQ(groupDot({fineOn, badOn, off}), Dot::bad);
    EXPECT_EQ(groupDot({fineOn, off}), Dot::good);
    EXPECT_EQ(groupDot({off}), Dot::idle);
    EXPECT_EQ(nameList({"a", "b", "c", "d", "e"}), "a, b and 3 more");
    EXPECT_EQ(nameList({"a", "b"}), "a, b");
}

TEST(MenuBarPlan, WatchListsFewServicesAsRowsAndGroupsMany) {
    Config config;
    Status status;
    config.services = {service("a"), service("b")};
    EXPECT_TRUE(watch(Config{}, status, {}).empty());
    auto two = watch(config, status, {});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ServiceRow>(two[0]));

    // Five running services, none fine-less: three others make one "Other services" group.
    config.services = {service("a"), service("b"), service("c"), service("d", false, true), service("e", false, true)};
    for (const char* id : {"a", "b", "c"}) status.services.push_back(statusOf(id, State::running));
    auto five = watch(config, status, {});
    ASSERT_EQ(five.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<Group>(five[0]));
    EXPECT_EQ(std::get<Group>(five[0]).title, "Other services");
    EXPECT_EQ(std::get<Group>(five[0]).subtitle, "3 of 3 running");
    ASSERT_TRUE(std::holds_alternative<Group>(five[1]));
    EXPECT_EQ(std::get<Group>(five[1]).title, "On demand");
    EXPECT_EQ(std::get<Group>(five[1]).subtitle, "d, e · off");
    EXPECT_EQ(std::get<Group>(five[1]).dot, Dot::idle);

    // A service that needs a look comes first, and again inside its group.
    status.services[1].state = State::stopped;
    auto withIssue = watch(config, status, {});
    ASSERT_EQ(withIssue.size(), 3u);
    EXPECT_EQ(std::get<ServiceRow>(withIssue[0]).id, "b");
}
