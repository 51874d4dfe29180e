/*
 * Checks how a DockerStatus held by a Status comes out as issues, as an essential text and as
 * JSON. The tests share one builder that fixes the engine name and its numbers, so a case varies
 * just the down list and the engine flag. The JSON test starts from a valid object and removes one
 * key at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "foundation/Config.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {
Status withDocker(std::vector<std::string> down, std::optional<bool> engineDown) {
    Status s(Date{1714566896});
    // The 1 and the 5 reappear in the essentials text "docker OrbStack 1 5", so changing them here
    // breaks that test.
    s.docker = DockerStatus{"OrbStack", 1, 5, 0, 0.5, std::nullopt, std::move(down), engineDown};
    return s;
}
}  // namespace

TEST(ContainersIssue, DownContainersAreABadIssueNamingAtMostThree) {
    struct {
        std::vector<std::string> down;
        std::optional<bool> engineDown;
        std::string text;
    } cases[] = {
        {{"a", "b", "c", "d", "e"}, std::nullopt, "Containers didn't come back: a, b, c and 2 more"},
        {{"a"}, true, "OrbStack isn't answering: a is down"},
        {{"a", "b"}, true, "OrbStack isn't answering: a, b are down"},
        {{"a"}, false, "Containers didn't come back: a"},
    };
    for (const auto& c : cases) {
        auto issues = withDocker(c.down, c.engineDown).issues(Config{});
        ASSERT_EQ(issues.size(), 1u) << c.text;
        EXPECT_EQ(issues[0], (Status::Issue{Status::Health::bad, c.text}));
    }
    // An engine that isn't answering raises no issue by itself: with no container down, the list
    // stays empty.
    EXPECT_TRUE(withDocker({}, true).issues(Config{}).empty());
    Status none(Date{1714566896});
    EXPECT_TRUE(none.issues(Config{}).empty());
}

TEST(ContainersIssue, TheEngineIsAnEssentialWhilePresent) {
    auto s = withDocker({"db"}, true);
    auto texts = s.essentials();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "docker OrbStack 1 5 [\"db\"]"), texts.end())
        << nlohmann::json(texts).dump();
    s.docker.reset();
    auto without = s.essentials();
    EXPECT_EQ(without.size() + 1, texts.size()) << "an engine that goes away removes its text";
}

TEST(ContainersIssue, TheRowDecodesStrictly) {
    auto s = withDocker({"db"}, true);
    s.docker->disk = DockerDisk{2, 0.2, 1.5, 0, 0.3};
    nlohmann::json j = *s.docker;
    EXPECT_EQ(j.get<DockerStatus>(), *s.docker);
    for (const char* key : {"engine", "running", "stopped", "idleSeconds", "gb"}) {
        // A fresh copy per key keeps an earlier erase from causing the throw.
        auto broken = j;
        broken.erase(key);
        EXPECT_THROW((void)broken.get<DockerStatus>(), std::exception) << key;
    }
    auto noDisk = j;
    noDisk["disk"].erase("volumesGB");
    EXPECT_THROW((void)noDisk.get<DockerStatus>(), std::exception);
}
