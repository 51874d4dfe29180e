/*
 * Checks the steps from a container tool's text listing to what is left to show: rows with their
 * ports, short names, groups by project, and the containers that no service already keeps. Each
 * test feeds fixed text or hand-built rows, so no container tool is needed.
 */
#include <gtest/gtest.h>

#include "foundation/Service.hpp"
#include "services/AlsoRunning.hpp"

using namespace tolvar;

TEST(AlsoRunning, HostPortsAreTheDistinctPublishedOnes) {
    // Port 8080 is published on IPv4 and IPv6 but listed once, and 9000/tcp has no host side. The
    // result is sorted, so 5432 comes first.
    EXPECT_EQ(AlsoRunning::hostPorts("0.0.0.0:8080->80/tcp, :::8080->80/tcp, 0.0.0.0:5432->5432/tcp, 9000/tcp"),
              (std::vector<int>{5432, 8080}));
    EXPECT_TRUE(AlsoRunning::hostPorts("0.0.0.0:8080-8081->80-81/tcp").empty());
    EXPECT_TRUE(AlsoRunning::hostPorts("").empty());
}

TEST(AlsoRunning, ListingLinesNeedFiveFieldsAndAnId) {
    // a1 has its state lower-cased. The row with an empty id and c3 with its four fields are
    // dropped, leaving three.
    auto listed = AlsoRunning::parseContainers(
        "a1\tshop-web-1\tacme/web:2\tRunning\tUp 2 hours\t0.0.0.0:8080->80/tcp\tshop\n"
        "b2\tcache\tredis\texited\tExited (0)\n"
        "\tnoid\tx\trunning\tUp\n"
        "c3\tshort\tx\trunning\n"
        "d4\tdb\tpostgres\trunning\tUp\t\t\n");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (ListedContainer{"a1", "shop-web-1", "acme/web:2", "running", "Up 2 hours", {8080}, "shop"}));
    EXPECT_EQ(listed[0].shortImage(), "web:2");
    EXPECT_FALSE(listed[1].project);
    EXPECT_FALSE(listed[2].project) << "an empty project field is no project";
}

TEST(AlsoRunning, ShortNamesDropTheProjectAndTheReplica) {
    struct {
        const char* name;
        // shop-web-1 loses "shop-" and then "-1". In shop-1 the 1 is all that remains, so it
        // stays, and shop- keeps its name instead of becoming empty.
        const char* shortName;
    } cases[] = {{"shop-web-1", "web"}, {"shop_db_1", "db"}, {"cache-2", "cache"}, {"shop-1", "1"}, {"shop-", "shop-"}};
    for (const auto& c : cases) {
        ListedContainer listed{"x", c.name, "img", "running", "Up", {}, "shop"};
        EXPECT_EQ(listed.shortName(), c.shortName) << c.name;
    }
    EXPECT_EQ((ListedContainer{"x", "shop-web-1", "i", "running", "Up", {}, std::nullopt}).shortName(), "shop-web-1");
}

TEST(AlsoRunning, GroupsPutRunningProjectsFirstAndLooseContainersLast) {
    auto c = [](const char* name, const char* state, std::optional<std::string> project) {
        return ListedContainer{name, name, "i", state, "", {}, project};
    };
    std::vector<ListedContainer> all{c("z", "running", std::nullopt), c("b2", "exited", "alpha"),
                                     c("s2", "exited", "shop"), c("s1", "running", "shop"),
                                     c("a", "exited", std::nullopt)};
    auto groups = AlsoRunning::groups(all);
    ASSERT_EQ(groups.size(), 3u);
    // shop leads alpha because one of its containers runs; the loose ones stay last although z
    // runs.
    EXPECT_EQ(groups[0].project, std::optional<std::string>("shop"));
    EXPECT_EQ(groups[0].containers[0].name, "s1");
    EXPECT_EQ(groups[1].project, std::optional<std::string>("alpha"));
    EXPECT_FALSE(groups[2].project);
    EXPECT_EQ(groups[2].containers[0].name, "z") << "running first";

    Service kept;
    kept.container = "s1";
    auto rest = AlsoRunning::notKept(all, {kept});
    EXPECT_EQ(rest.size(), 4u);
}
