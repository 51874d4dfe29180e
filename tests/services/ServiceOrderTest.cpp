/*
 * Checks the pure ordering rules among services on small hand-made lists: finding one by text,
 * what to start before it, what it waits for, what depends on it and in which order to stop
 * several. Needs may name a service by id or by name in any case, may repeat and may form cycles,
 * and the results must still come out finite and in a fixed order. No process is started; where it
 * matters what runs, the test passes functions that say so.
 */
#include <gtest/gtest.h>

#include "services/ServiceOrder.hpp"

using namespace tolvar;
using Names = std::vector<std::string>;

namespace {

// The defaults give an enabled service without needs or group, so a case spells out just what it
// is about.
Service svc(std::string id, std::string name, Names needs = {}, std::string group = "", bool enabled = true) {
    Service s(std::move(id), std::move(name));
    s.needs = std::move(needs);
    s.group = std::move(group);
    s.enabled = enabled;
    return s;
}

// Keeps the order of the services, which is part of what the tests compare.
Names ids(const std::vector<Service>& services) {
    Names out;
    for (const auto& s : services) out.push_back(s.id);
    return out;
}

}  // namespace

TEST(ServiceOrderFind, ExactIdFirstThenTrimmedIdOrNameInAnyCase) {
    // The text "api" is the name of the first service and the id of the second, so it shows that
    // an exact id wins over a name that comes earlier in the list.
    std::vector<Service> services{svc("A", "api"), svc("api", "Backend"), svc(" db ", "Database"), svc("", "Empty")};
    struct Case {
        const char* query;
        const char* want;  // nullptr: none
    };
    // Blanks are trimmed from the query and not from the ids: "db" does not reach the id " db ",
    // which is found by its exact text or by its name.
    for (const auto& [query, want] : {
             Case{"api", "api"},          // B's id, exactly
             Case{"API", "A"},            // A's name, in other case
             Case{"  Backend\t", "api"},  // a name with blanks around it
             Case{" db ", " db "},        // an id with blanks, taken exactly
             Case{"db", nullptr}, Case{"DATABASE", " db "},
             Case{"   ", nullptr},                           // only blanks finds nothing, not even the empty id
             Case{"", ""},                                   // the empty text is the empty id exactly
             Case{"nope", nullptr}, Case{"api\n", nullptr},  // line breaks are not trimmed
         }) {
        auto found = ServiceOrder::find(query, services);
        if (want) {
            // An assertion, as the next line reads through the result.
            ASSERT_TRUE(found) << query;
            EXPECT_EQ(found->id, want) << query;
        } else {
            EXPECT_FALSE(found) << query;
        }
    }
}

TEST(ServiceOrderStarting, NeedsFirstEachOnceCyclesCutGroupsGiveWay) {
    struct Case {
        const char* name;
        std::vector<Service> services;
        const char* id;
        ServiceOrder::Starting want;
    };
    // Starting holds two lists: what to start, ending with the service itself, and which group
    // mates to stop. In the chain a needs b and c, and b needs c too, so c comes once and first:
    // c, b, a. A cycle is cut at the service asked for, giving b, a from a and a, b from b. The
    // disabled mate c is not listed to stop, and a mate that is needed moves to the first list.
    // The id "A" does not find a, although find would.
    const Case cases[] = {
        {"unknown id", {svc("a", "A")}, "b", {}},
        {"alone", {svc("a", "A")}, "a", {{"a"}, {}}},
        {"chain with a shared need",
         {svc("a", "A", {"b", "c"}), svc("b", "B", {"c"}), svc("c", "C")},
         "a",
         {{"c", "b", "a"}, {}}},
        {"by name in other case", {svc("a", "A", {"bee"}), svc("b", "Bee")}, "a", {{"b", "a"}, {}}},
        {"cycle from a", {svc("a", "A", {"b"}), svc("b", "B", {"a"})}, "a", {{"b", "a"}, {}}},
        {"cycle from b", {svc("a", "A", {"b"}), svc("b", "B", {"a"})}, "b", {{"a", "b"}, {}}},
        {"self and nothing", {svc("a", "A", {"a", "A", "nope"})}, "a", {{"a"}, {}}},
        {"group mates give way",
         {svc("a", "A", {}, "web"), svc("b", "B", {}, "web"), svc("c", "C", {}, "web", false), svc("d", "D")},
         "a",
         {{"a"}, {"b"}}},
        {"a needed mate starts, not stops",
         {svc("a", "A", {"b"}, "web"), svc("b", "B", {}, "web"), svc("e", "E", {}, "")},
         "a",
         {{"b", "a"}, {}}},
        {"the id is exact", {svc("a", "A")}, "A", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ServiceOrder::starting(c.id, c.services), c.want) << c.name;
}

TEST(ServiceOrderWaitingFor, NeedsNotRunningThenGroupMatesStillUp) {
    // Of the needs b, c, b, nope and a, c is running, nope is unknown and a is the service itself,
    // which leaves B twice, as repeats are kept. Of the mates in g, d is up and f is not; e is up
    // but its group is "G", and group names are compared exactly. The result is B, B, D.
    std::vector<Service> services{svc("a", "A", {"b", "c", "b", "nope", "a"}, "g"),
                                  svc("b", "B"),
                                  svc("c", "C"),
                                  svc("d", "D", {}, "g"),
                                  svc("e", "E", {}, "G"),
                                  svc("f", "F", {}, "g")};
    // Needs are judged by running and group mates by up, two separate questions: a need holds the
    // service back while it is down, a mate while it is up.
    auto running = [](const std::string& id) { return id == "c"; };
    auto up = [](const std::string& id) { return id == "d" || id == "e" || id == "a"; };
    EXPECT_EQ(ServiceOrder::waitingFor(services[0], services, running, up), (Names{"B", "B", "D"}));
    EXPECT_EQ(ServiceOrder::waitingFor(services[1], services, running, up), Names{});
}

TEST(ServiceOrderDependents, EachOnceNeverTheServiceItself) {
    // Direct dependents come first, in list order: a and d, then b, which needs a. Service d names
    // c twice and is listed once. Since c needs b, the walk comes back to c, which is left out of
    // its own result.
    std::vector<Service> services{svc("a", "A", {"c"}), svc("b", "B", {"a"}), svc("c", "C", {"b"}),
                                  svc("d", "D", {"c", "C"}), svc("e", "E")};
    EXPECT_EQ(ids(ServiceOrder::dependents("c", services)), (Names{"a", "d", "b"}));
    EXPECT_EQ(ids(ServiceOrder::dependents("e", services)), Names{});
    EXPECT_EQ(ids(ServiceOrder::dependents("x", services)), Names{});
}

TEST(ServiceOrderStopping, AServiceStopsBeforeWhatItNeeds) {
    std::vector<Service> services{svc("b", "B", {"c"}), svc("a", "A", {"B"}), svc("c", "C"),
                                  svc("x", "X"),        svc("p", "P", {"q"}), svc("q", "Q", {"p"})};
    struct Case {
        Names ids;
        Names want;
    };
    // In {c, x, b, a} c waits for b and b for a, so x is the first one free to stop, then a, b and
    // c follow. Services that do not depend on one another keep the order given.
    for (const auto& [given, want] : {
             Case{{"b", "a", "c"}, {"a", "b", "c"}},
             Case{{"c", "x", "b", "a"}, {"x", "a", "b", "c"}},
             Case{{"c", "b"}, {"b", "c"}},
             Case{{"c", "a"}, {"a", "c"}},  // through b, which is not stopped here
             Case{{"q", "p"}, {"q", "p"}},  // a cycle keeps the order given
             Case{{}, {}},
         })
        EXPECT_EQ(ServiceOrder::stopping(given, services), want) << ::testing::PrintToString(given);
}
