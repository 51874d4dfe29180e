/*
 * Checks two calculations on plain data, with no processes or clock. The first sorts services into
 * sections: those linked by their needs form stacks, with a name and perhaps a folder, and the
 * rest go under "other" or "on demand". The second adds up two figures over the process tree below
 * each service's root pid, using the rows of one pass and a function that gives a process's
 * parent.
 */
#include <gtest/gtest.h>

#include "services/ServiceSections.hpp"
#include "services/ServiceUsage.hpp"

using namespace tolvar;
using Kind = ServiceSection::Kind;

namespace {

Service svc(std::string id, std::string name, std::string directory = "", std::vector<std::string> needs = {},
            bool onDemand = false) {
    Service s(std::move(id), std::move(name));
    s.directory = std::move(directory);
    s.needs = std::move(needs);
    s.onDemand = onDemand;
    return s;
}

// Passed to every `make` call, which needs it to tell a project's folder from the home folder and
// those above it.
const std::string home = "/home/me";

TEST(ServiceSections, GroupsNamesAndFolders) {
    struct Case {
        std::string what;
        std::vector<Service> services;
        // Compared with its order: the sections in sequence, and within a stack each service after
        // the ones it needs.
        std::vector<ServiceSection> want;
    };
    // In the first stack web needs api, so api comes first; both names begin with "Shop", and the
    // paths meet at /home/me/code/shop, the trailing slash making no difference. In the last case
    // a needs b, b needs c and c needs d, which gives d, c, b, a. "zed" and "alpha" occur twice
    // each, "alpha" sorts first, and "Alpha two" is the first to spell it. Cache stays under
    // "other" because a need of itself or of an unknown name links nothing.
    const std::vector<Case> cases{
        {"no services", {}, {}},
        {"only on demand",
         {svc("a", "A", "", {}, true), svc("b", "B", "", {}, true)},
         {{Kind::onDemand(), {"a", "b"}}}},
        {"no links", {svc("a", "A"), svc("b", "B")}, {{Kind::other(), {"a", "b"}}}},
        {"a stack named by the common first word, needed first",
         {svc("web", "Shop web", "/home/me/code/shop/web", {"api"}), svc("api", "Shop api", "/home/me/code/shop/api/")},
         {{Kind::stack("Shop", "/home/me/code/shop"), {"api", "web"}}}},
        {"one-word names: named after the folder",
         {svc("web", "Web", "/home/me/code/shop/web", {"api"}), svc("api", "API", "/home/me/code/shop/api")},
         {{Kind::stack("shop", "/home/me/code/shop"), {"api", "web"}}}},
        {"a folder of \"~\" is none: named after the top service",
         {svc("fe", "Frontend", "~/a", {"be"}), svc("be", "Backend", "~/b")},
         {{Kind::stack("Frontend", std::nullopt), {"be", "fe"}}}},
        {"the home folder and /home are no folder",
         {svc("fe", "Frontend", "/home/me/a", {"be"}), svc("be", "Backend", "/home/me/b"),
          svc("x", "X", "/home/you/x", {"y"}), svc("y", "Y", "/home/me/y")},
         {{Kind::stack("Frontend", std::nullopt), {"be", "fe"}}, {Kind::stack("X", std::nullopt), {"y", "x"}}}},
        {"one directory is the folder; \"~\" kept",
         {svc("a", "Alpha", "~/code/a", {"b"}), svc("b", "Beta")},
         {{Kind::stack("a", "~/code/a"), {"b", "a"}}}},
        {"a need of an on-demand service links nothing",
         {svc("web", "Web", "", {"db"}), svc("db", "DB", "", {}, true), svc("x", "X")},
         {{Kind::other(), {"web", "x"}}, {Kind::onDemand(), {"db"}}}},
        {"a cycle starts with the first in configuration order",
         {svc("p", "Ping", "", {"q"}), svc("q", "Pong", "", {"p"})},
         {{Kind::stack("Ping", std::nullopt), {"p", "q"}}}},
        {"needs by name in any case; stacks in the order of their first service",
         {svc("s", "Solo"), svc("w", "Blog web", "/srv/blog/w", {"blog API"}), svc("a", "Blog API", "/srv/blog/a"),
          svc("c", "Cache", "", {"self", "c", "nothing"})},
         {{Kind::stack("Blog", "/srv/blog"), {"a", "w"}}, {Kind::other(), {"s", "c"}}}},
        {"a common first word needs two names of more than one word",
         {svc("a", "Shop"), svc("b", "Shop api", "", {"a"})},
         {{Kind::stack("Shop api", std::nullopt), {"a", "b"}}}},
        {"the winner is the most frequent, ties in code-point order, in the first one's own case",
         {svc("a", "zed one", "", {"b"}), svc("b", "Alpha two", "", {"c"}), svc("c", "alpha three", "", {"d"}),
          svc("d", "Zed four")},
         {{Kind::stack("Alpha", std::nullopt), {"d", "c", "b", "a"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ServiceSections::make(c.services, home), c.want) << c.what;
}

TEST(ServiceSections, Ids) {
    // The id comes from the stack's first service, so a new name or folder leaves it as it was.
    // With no services the name takes its place.
    EXPECT_EQ((ServiceSection{Kind::stack("Shop", "/x"), {"api", "web"}}).id(), "stack:api");
    EXPECT_EQ((ServiceSection{Kind::stack("Shop", std::nullopt), {}}).id(), "stack:Shop");
    EXPECT_EQ((ServiceSection{Kind::other(), {"a"}}).id(), "other");
    EXPECT_EQ((ServiceSection{Kind::onDemand(), {"a"}}).id(), "on-demand");
}

TEST(ServiceSections, TwoServicesOfOneIdNeitherStopNorFail) {
    // Only asks that the call returns with something; which of the two services called "a" wins is
    // left open.
    auto sections = ServiceSections::make({svc("a", "A", "", {"b"}), svc("a", "A2"), svc("b", "B")}, home);
    EXPECT_FALSE(sections.empty());
}

TEST(ServiceUsage, SumsEachServicesTreeThroughTheRowsOnly) {
    // 10 -> 11 -> 12; 20 (no row) -> 21; 30 alone; 40 has no row and no children.
    const std::map<std::int32_t, std::int32_t> parents{{11, 10}, {12, 11}, {21, 20}, {13, 99}};
    // No parent known means the top of the tree, as for 10, 20 and 30 here.
    auto parent = [&](std::int32_t pid) -> std::optional<std::int32_t> {
        auto it = parents.find(pid);
        return it == parents.end() ? std::nullopt : std::optional(it->second);
    };
    // The row of 13 leads up to 99, which is no service's root, so its 9.0 must turn up in no sum.
    const std::vector<PassRow> rows{{10, 0.5, 10}, {11, 0.25, 5}, {12, 0.25, 1}, {21, 1.0, 50},
                                    {30, 2.0, 3},  {30, 0.5, 1},  {13, 9.0, 9}};
    auto usage = ServiceUsage::measure({{"web", 10}, {"orphan", 20}, {"solo", 30}, {"gone", 40}}, rows, parent);
    // 0.5 + 0.25 + 0.25 and 10 + 5 + 1. These fractions are exact in binary, so comparing for
    // equality is sound.
    EXPECT_EQ(usage.at("web"), (ServiceUsage::Usage{1.0, 16}));
    EXPECT_EQ(usage.at("orphan"), (ServiceUsage::Usage{1.0, 50}));  // the root has no row; its child counts
    EXPECT_EQ(usage.at("solo"), (ServiceUsage::Usage{0.5, 1}));     // a later row replaces an earlier one
    EXPECT_EQ(usage.at("gone"), (ServiceUsage::Usage{0, 0}));
    EXPECT_TRUE(ServiceUsage::measure({}, rows, parent).empty());
}

TEST(ServiceUsage, AProcessWithoutARowHidesWhatIsBelowIt) {
    auto parent = [](std::int32_t pid) -> std::optional<std::int32_t> {
        if (pid == 3) return 2;
        if (pid == 2) return 1;
        return std::nullopt;
    };
    // 3 hangs below 2 and 2 below 1, but 2 has no row, so the chain breaks there and the sum stays
    // at 1.0 and 1 instead of 6.0 and 6. Only a root may lack a row and still have its children
    // counted.
    auto usage = ServiceUsage::measure({{"s", 1}}, {{1, 1.0, 1}, {3, 5.0, 5}}, parent);
    EXPECT_EQ(usage.at("s"), (ServiceUsage::Usage{1.0, 1}));
}

}  // namespace
