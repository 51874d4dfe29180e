/*
 * Checks when a service counts as down long enough to raise an alert, and how the alert reads. The
 * caller owns a map from service id to the time its spell began and passes it to every call; that
 * map carries the memory from one call to the next. Each call adds, keeps or removes entries
 * according to the services given, then returns those down for at least 120 seconds. Calls
 * therefore have to be made in time order with the same map.
 */
#include <gtest/gtest.h>

#include "foundation/Paths.hpp"
#include "relief/UrgentAlerts.hpp"
#include "services/ServiceStatus.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};
using State = ServiceStatus::State;

// Sets just the fields the alerts are tested on; the defaults describe an enabled service with no
// failed public checks.
ServiceStatus service(std::string id, State state, bool enabled = true, int publicFailures = 0) {
    ServiceStatus s(id, "Service " + id);
    s.enabled = enabled;
    s.state = state;
    s.publicHealth.failuresInARow = publicFailures;
    return s;
}

// Keeps the order of the list, so comparing ids also checks the order of the result.
std::vector<std::string> idsOf(const std::vector<ServiceStatus>& list) {
    std::vector<std::string> ids;
    for (const auto& s : list) ids.push_back(s.id);
    return ids;
}

}  // namespace

TEST(UrgentAlerts, ReturnedAfterTwoMinutesDownAndWhileItStaysDown) {
    std::map<std::string, Date> downSince;
    std::vector<ServiceStatus> services{service("web", State::failed)};
    // The first sighting only records the time. The limit is inclusive: 119 seconds is too short
    // and 120 is enough.
    EXPECT_TRUE(UrgentAlerts::servicesDown(services, downSince, t0).empty());
    EXPECT_EQ(downSince.at("web"), t0);
    EXPECT_TRUE(UrgentAlerts::servicesDown(services, downSince, t0 + 119).empty());
    EXPECT_EQ(idsOf(UrgentAlerts::servicesDown(services, downSince, t0 + 120)), std::vector<std::string>{"web"});
    // The service is returned again on later calls, so the function itself doesn't suppress
    // repeats, and the start of the spell doesn't move.
    EXPECT_EQ(idsOf(UrgentAlerts::servicesDown(services, downSince, t0 + 900)), std::vector<std::string>{"web"});
    EXPECT_EQ(downSince.at("web"), t0);
}

TEST(UrgentAlerts, BackUpForOneCallStartsANewWait) {
    std::map<std::string, Date> downSince;
    UrgentAlerts::servicesDown({service("web", State::stopped)}, downSince, t0);
    // A single running call erases the entry. The second spell starts at +150 and is told at +270;
    // had the first start been kept, +150 would already be past the limit.
    UrgentAlerts::servicesDown({service("web", State::running)}, downSince, t0 + 60);
    EXPECT_TRUE(downSince.empty());
    EXPECT_TRUE(UrgentAlerts::servicesDown({service("web", State::stopped)}, downSince, t0 + 150).empty());
    EXPECT_TRUE(UrgentAlerts::servicesDown({service("web", State::stopped)}, downSince, t0 + 269).empty());
    EXPECT_EQ(UrgentAlerts::servicesDown({service("web", State::stopped)}, downSince, t0 + 270).size(), 1u);
}

TEST(UrgentAlerts, WhoCountsAsDown) {
    struct Case {
        ServiceStatus service;
        bool candidate;
    };
    // Being disabled outweighs any state or failure count. A running service counts as down from
    // three failed public checks in a row, so 3 is down and 2 isn't. Starting and waiting don't
    // open a spell by themselves.
    const Case cases[] = {
        {service("a", State::failed), true},
        {service("b", State::stopped), true},
        {service("c", State::failed, false), false},  // disabled: never
        {service("d", State::running, true, 3), true},
        {service("e", State::running, true, 2), false},
        {service("f", State::starting), false},
        {service("g", State::restarting, true, 5), true},
        {service("j", State::restarting), true},  // ending again and again is being down
        {service("k", State::restarting, false), false},
        {service("h", State::waiting), false},
        {service("i", State::stopped, false, 9), false},
    };
    for (const auto& c : cases) {
        // A fresh map for each case, so an entry can only come from that case's service. The wait
        // is not involved: the entry appears on the first call.
        std::map<std::string, Date> downSince;
        UrgentAlerts::servicesDown({c.service}, downSince, t0);
        EXPECT_EQ(downSince.contains(c.service.id), c.candidate) << c.service.id;
    }
}

// A program that ends at once: restarting, a moment of starting, restarting again with a longer
// pause. The spell runs on through the starts and is told from 120 s; running ends it.
TEST(UrgentAlerts, AServiceThatKeepsEndingAtOnceIsDown) {
    std::map<std::string, Date> downSince;
    EXPECT_TRUE(UrgentAlerts::servicesDown({service("web", State::starting)}, downSince, t0).empty());
    EXPECT_FALSE(downSince.contains("web")) << "a first start is no spell";
    // The spell opens here, at +5, and not at the first start. Its 120 seconds therefore end at
    // +125, and +124 is still one second short.
    UrgentAlerts::servicesDown({service("web", State::restarting)}, downSince, t0 + 5);
    // Starting can't open a spell, but it doesn't close one either; if it did, the wait would
    // begin anew at each attempt and no alert would come.
    UrgentAlerts::servicesDown({service("web", State::starting)}, downSince, t0 + 60);
    EXPECT_TRUE(UrgentAlerts::servicesDown({service("web", State::restarting)}, downSince, t0 + 124).empty());
    EXPECT_EQ(idsOf(UrgentAlerts::servicesDown({service("web", State::starting)}, downSince, t0 + 125)),
              std::vector<std::string>{"web"});
    EXPECT_EQ(idsOf(UrgentAlerts::servicesDown({service("web", State::restarting)}, downSince, t0 + 130)),
              std::vector<std::string>{"web"});
    UrgentAlerts::servicesDown({service("web", State::running)}, downSince, t0 + 140);
    EXPECT_FALSE(downSince.contains("web"));
}

TEST(UrgentAlerts, DisabledServiceLosesItsEntryAndOrderFollowsTheInput) {
    // Both entries are 500 seconds old, well past the limit, so keeping either would matter. "off"
    // is listed but disabled, and "gone" matches no service in the list.
    std::map<std::string, Date> downSince{{"gone", t0 - 500}, {"off", t0 - 500}};
    std::vector<ServiceStatus> services{service("z", State::failed), service("off", State::failed, false),
                                        service("a", State::stopped)};
    UrgentAlerts::servicesDown(services, downSince, t0);
    // The two entries left are the new ones for "z" and "a".
    EXPECT_EQ(downSince.size(), 2u);
    EXPECT_FALSE(downSince.contains("off"));
    EXPECT_FALSE(downSince.contains("gone"));
    // The map would sort "a" before "z"; the result follows the list of services instead.
    EXPECT_EQ(idsOf(UrgentAlerts::servicesDown(services, downSince, t0 + 120)), (std::vector<std::string>{"z", "a"}));
}

TEST(UrgentAlerts, Texts) {
    // The expected paths come from the same helpers, so the texts can be compared without fixing
    // where the logs are kept.
    const std::string apiLog = Paths::tilde(Paths::serviceLog("api"));
    const std::string tunnelLog = Paths::tilde(Paths::serviceLog("t"));
    auto failed = service("api", State::failed);
    failed.name = "API server";
    failed.lastExit = "exit status 1";
    EXPECT_EQ(UrgentAlerts::serviceText(failed),
              "API server is down (exit status 1). Tolvar keeps trying to start it; its log is " + apiLog + ".");
    // Without a last exit the parentheses go too, leaving no empty pair behind.
    failed.lastExit.reset();
    EXPECT_EQ(UrgentAlerts::serviceText(failed),
              "API server is down. Tolvar keeps trying to start it; its log is " + apiLog + ".");
    // Four failed public checks don't change the wording here: a service that is restarting reads
    // as down, not as unreachable.
    auto restarting = service("t", State::restarting, true, 4);
    restarting.name = "Tunnel";
    EXPECT_EQ(UrgentAlerts::serviceText(restarting),
              "Tunnel is down. Tolvar keeps trying to start it; its log is " + tunnelLog + ".");
    // The same service in the running state with three failures gets the other text, since its
    // process is up and only the outside check fails.
    auto unreachable = service("t", State::running, true, 3);
    unreachable.name = "Tunnel";
    EXPECT_EQ(UrgentAlerts::serviceText(unreachable),
              "Tunnel can't be reached from outside. Tolvar restarted it; if it stays down, check its log (" + tunnelLog +
                  ").");
    // The key is built from the id, not from the display name "Tunnel".
    EXPECT_EQ(UrgentAlerts::alertKey(unreachable), "down:t");
}
