/*
 * Covers two steps of stopping processes: splitting pids into whole groups and singles, and
 * signalling a group as one. The split works from callbacks, here answered by an in-memory
 * snapshot. The signalling half compares the members seen when planning with those seen now, and
 * acts only if the check passes. Look and act are passed in as functions, so the tests can record
 * the calls, change the group between plan and signal, and make the act fail.
 */
#include "relief/StopPlan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "RecordingProcessControl.hpp"

using namespace tolvar;

namespace {

// A snapshot of groups: pid -> group, and the unsafe pids; counts how often each is asked.
struct Snapshot {
    // A pid without an entry has no group at all, which is different from a group of 0 or 1; all
    // three end up as singles.
    std::map<std::int32_t, std::int32_t> groupOfPid;
    std::set<std::int32_t> unsafePids;
    std::map<std::int32_t, int> membersAsked;

    // Answers the plan's three questions from this snapshot. Members come out in ascending pid
    // order because they are read from a map, and each member lookup raises the count for that
    // group.
    StopPlan plan(const std::vector<std::int32_t>& pids) {
        return stopPlan(
            pids,
            [&](std::int32_t pid) -> std::optional<std::int32_t> {
                auto it = groupOfPid.find(pid);
                if (it == groupOfPid.end()) return std::nullopt;
                return it->second;
            },
            [&](std::int32_t group) {
                ++membersAsked[group];
                std::vector<std::int32_t> out;
                for (auto [pid, g] : groupOfPid)
                    if (g == group) out.push_back(pid);
                return out;
            },
            [&](std::int32_t pid) { return unsafePids.contains(pid); });
    }
};

}  // namespace

TEST(StopPlan, WholeSafeGroupsOnceTheRestSingly) {
    Snapshot s;
    s.groupOfPid = {{10, 10}, {11, 10}, {12, 10},  // a dev server and its workers
                    {20, 20}, {21, 20},            // a group with one unsafe member
                    {30, 1},  {31, 0}};            // ids 1 and 0 are never groups
    s.unsafePids = {21};
    // Pid 11 brings in group 10, whose members are all safe, so 10 and 12 later add nothing. Group
    // 20 holds the unsafe 21, so 20 goes singly, and it appears twice because singles keep input
    // order and repeats. 99 has no group.
    auto plan = s.plan({11, 20, 30, 99, 10, 31, 20, 12});
    EXPECT_EQ(plan.groups, (std::vector<std::int32_t>{10}));
    EXPECT_EQ(plan.singles, (std::vector<std::int32_t>{20, 30, 99, 31, 20}));
    EXPECT_EQ(s.membersAsked, (std::map<std::int32_t, int>{{10, 1}, {20, 1}})) << "each group looked at once";
}

TEST(StopPlan, AGroupWithoutMembersIsNotWholeSafe) {
    // Both pids name group 40, but its member list is empty. "No member is unsafe" would hold for
    // an empty list, so emptiness has to rule the group out by itself; otherwise 40 would be
    // planned as a group.
    auto plan = stopPlan(
        {5, 6}, [](std::int32_t) { return std::optional<std::int32_t>(40); },
        [](std::int32_t) { return std::vector<std::int32_t>{}; }, [](std::int32_t) { return false; });
    EXPECT_EQ(plan, (StopPlan{{}, {5, 6}}));
}

// ---- signalling a whole group ----------------------------------------------------------------

namespace {

// Our own group is 500 and our own user is 1000, which matches the uid of the members below.
const GroupSignal::Self self{500, 1000};

// Each member is a pid with its start time, then its uid, then whether it is a session process.
// This list serves as the plan in most calls and as the unchanged current state.
std::vector<GroupMember> devServer() { return {{{40, 1000}, 1000, false}, {{41, 1001}, 1000, false}}; }

}  // namespace

TEST(GroupSignal, RefusedUnlessTheGroupIsExactlyAsPlannedAndOurOwn) {
    struct Case {
        const char* what;
        std::int32_t group;
        std::vector<GroupMember> now;
        const char* reason;  // empty when allowed
    };
    // Edits a fresh copy, so a change made for one case can't leak into the next.
    auto with = [](std::function<void(std::vector<GroupMember>&)> change) {
        auto members = devServer();
        change(members);
        return members;
    };
    // Each refused case departs from the plan in one respect, so the reason can be matched
    // exactly. In the reused pid case 41 is still present, but its start time is 2000 instead of
    // 1001: a member is the same only if both pid and start agree.
    const std::vector<Case> cases{
        {"as planned", 40, devServer(), ""},
        {"group 1", 1, devServer(), "it is not a group of one program"},
        {"group 0", 0, devServer(), "it is not a group of one program"},
        {"a negative group", -40, devServer(), "it is not a group of one program"},
        {"the helper's own group", 500, devServer(), "it is Tolvar's own"},
        {"all gone", 40, {}, "it has no processes left"},
        {"a member gone", 40, with([](auto& m) { m.pop_back(); }), "its processes changed since it was looked at"},
        {"a new member", 40, with([](auto& m) {
             m.push_back({{42, 1002}, 1000, false});
         }),
         "its processes changed since it was looked at"},
        {"a pid reused", 40, with([](auto& m) { m[1].process.start = 2000; }),
         "its processes changed since it was looked at"},
        {"another user's", 40, with([](auto& m) { m[1].uid = 0; }), "process 41 belongs to another user"},
        {"a session process", 40, with([](auto& m) { m[0].session = true; }), "process 40 is a session process"},
    };
    for (const auto& c : cases) {
        // The plan is the same in every case; only the group id and the current members vary.
        auto verdict = GroupSignal::check(c.group, devServer(), c.now, self);
        if (*c.reason == '\0') {
            EXPECT_TRUE(verdict.ok()) << c.what << ": " << verdict.why();
        } else {
            EXPECT_FALSE(verdict.ok()) << c.what;
            EXPECT_EQ(verdict.why(),
                      "Won't signal process group " + std::to_string(c.group) + " as a whole: " + c.reason)
                << c.what;
        }
    }
    // Having live members now doesn't make up for a plan that listed none.
    EXPECT_FALSE(GroupSignal::check(40, {}, devServer(), self).ok()) << "a plan without members";
}

TEST(GroupSignal, SendLooksAgainRightBeforeAndActsOnlyWhenAllowed) {
    std::vector<std::int32_t> looked;
    std::vector<std::pair<std::int32_t, int>> sent;
    std::vector<GroupMember> current = devServer();
    // Reads the current members by reference at each call, so editing them later changes what the
    // next look returns.
    GroupSignal::Look look = [&](std::int32_t group) {
        looked.push_back(group);
        return current;
    };
    // The act is handed the member list along with the group and signal, and it must equal what
    // the look just returned.
    GroupSignal::Act act = [&](std::int32_t group, int signal, const std::vector<GroupMember>& members) {
        sent.emplace_back(group, signal);
        EXPECT_EQ(members, current);
        return Outcome::success();
    };

    EXPECT_TRUE(GroupSignal::send(40, 15, devServer(), look, act, self).ok());
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{40, 15}}));

    current[0].session = true;  // changed between the plan and the signal
    // Group 40 is looked at again and now differs from the plan, so this refusal comes after the
    // look. The next two ids, 1 and 500, are refused by number alone, before any look.
    EXPECT_FALSE(GroupSignal::send(40, 15, devServer(), look, act, self).ok());
    EXPECT_FALSE(GroupSignal::send(1, 15, devServer(), look, act, self).ok());
    EXPECT_FALSE(GroupSignal::send(500, 15, devServer(), look, act, self).ok());
    EXPECT_EQ(sent.size(), 1u) << "nothing signalled after a refusal";
    // The two entries are the allowed send and the one refused for its changed member.
    EXPECT_EQ(looked, (std::vector<std::int32_t>{40, 40})) << "ids never signalled are not even looked at";

    // Stands for a signal that fails after the check has passed; its message must reach the caller
    // unaltered.
    GroupSignal::Act failing = [](std::int32_t, int, const std::vector<GroupMember>&) {
        return Outcome::failure("no such process");
    };
    current = devServer();
    EXPECT_EQ(GroupSignal::send(40, 15, devServer(), look, failing, self).why(), "no such process");
}

TEST(GroupSignal, ActsThroughTheProcessSeam) {
    test::RecordingProcessControl control;
    // Gives pid 41 the same start time as in the planned members.
    control.starts[41] = 1001;
    GroupSignal::Look look = [](std::int32_t) { return devServer(); };
    EXPECT_TRUE(GroupSignal::send(40, 15, devServer(), look, GroupSignal::through(control), self).ok());
    EXPECT_FALSE(GroupSignal::send(500, 15, devServer(), look, GroupSignal::through(control), self).ok());
    using Act = test::RecordingProcessControl::Act;
    // One group signal is recorded for 40, with 0 in the place of a start time, as a group has
    // none here. The refused send to 500 leaves no record.
    EXPECT_EQ(control.acts, (std::vector<Act>{{Act::Kind::signalGroup, {40, 0}, 15}}));
}
