#include "disk/DiskReport.hpp"

#include <gtest/gtest.h>

#include "foundation/JsonCoding.hpp"

using namespace tolvar;

namespace {

const Date now = Date::fromSeconds(1'750'000'000);

Worktree tree(const std::string& name, bool merged, double builds, double rest = 0) {
    Worktree w;
    w.path = "/w/" + name;
    w.merged = merged;
    w.lastChange = now - 7200;
    w.created = now - 86400;
    w.buildsTotalGB = builds;
    w.restGB = rest;
    return w;
}

std::vector<std::string> names(const std::vector<Worktree>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.name());
    return out;
}

}  // namespace

TEST(DiskReport, FinishedRemovableAndMovingData) {
    DiskReport r(now);
    Worktree small = tree("small", true, 0.009);
    Worktree enough = tree("enough", true, 0.01);
    Worktree noAnswer = tree("noanswer", true, 1);
    noAnswer.keep = {Worktrees::noAnswer};
    noAnswer.changed = 1;
    Worktree env = tree("env", true, 1);
    env.keep = {".env"};
    r.worktrees = {small, enough, noAnswer, env, tree("open", false, 3)};
    EXPECT_EQ(names(r.finished(now)), (std::vector<std::string>{"enough", "env"}));
    EXPECT_EQ(names(r.removable(now)), (std::vector<std::string>{"small", "enough"}));
    EXPECT_EQ(names(r.removableMovingData(now)), (std::vector<std::string>{"small", "enough", "env"}));
}

TEST(DiskReport, KeptRowsMergedFirstThenLargerFirstStably) {
    DiskReport r(now);
    Worktree a = tree("a", false, 1), b = tree("b", true, 0.5), c = tree("c", true, 2), d = tree("d", true, 0.5);
    b.changed = 2;
    c.inUse = true;
    d.openIn = "Zed";
    r.worktrees = {a, b, c, d, tree("gone", true, 1)};
    EXPECT_EQ(r.kept(now),
              (std::vector<DiskReport::Kept>{
                  {"c", "in use"}, {"b", "2 uncommitted changes"}, {"d", "open in Zed"}, {"a", "not merged yet"}}));
    r.keptList = std::vector<DiskReport::Kept>{};
    EXPECT_TRUE(r.kept(now).empty());  // stored rows, even empty, are the answer
}

TEST(DiskReport, ReadsStrictly) {
    DiskReport r(now);
    json j = r;
    EXPECT_FALSE(j.contains("keptList"));
    EXPECT_TRUE(decodeJSON<DiskReport>(j).has_value());
    json noGroups = j;
    noGroups.erase("groupList");
    EXPECT_FALSE(decodeJSON<DiskReport>(noGroups).has_value());
    j["keptList"] = nullptr;
    EXPECT_TRUE(decodeJSON<DiskReport>(j).has_value());
}
