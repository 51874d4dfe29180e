// `tolvar drill` as the helper runs it and as a person would try it: a request on standard input,
// one result on standard output, the baselines left in the helper's home.
#include <gtest/gtest.h>

#include <cmath>

#include "TempHome.hpp"
#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"
#include "drill/GrowthDrillRun.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// `status` is what `sh` gives back for the whole command line, and `out` is standard output alone.
struct Answer {
    int status;
    std::string out;
};

// The two homes are siblings, so what the worker saves in the helper's home never lies under the
// root it is asked to measure.
class Drill : public ::testing::Test {
protected:
    TempDir dir;
    std::string helperHome = dir / "tolvar";
    std::string userHome = dir / "home";

    void SetUp() override { ASSERT_EQ(sh("mkdir -p '" + helperHome + "' '" + userHome + "'"), 0); }

    Answer drill(const std::string& input, const std::string& home) const {
        auto in = dir.write("request.json", input);
        auto out = dir / "out";
        int status =
            sh("TOLVAR_HOME='" + home + "' '" + TOLVAR_BINARY + "' drill < '" + in + "' > '" + out + "' 2>/dev/null");
        return {status, readFile(out).value_or("<no output file>")};
    }
    Answer drill(const std::string& input) const { return drill(input, helperHome); }

    // One `since` serves both as the request's start and as the candidate's own time. The root is
    // the whole user home, while the candidate is a single folder below it.
    std::string request(const std::string& candidate, Date since) const {
        DrillRequest r(since, {{userHome + "/" + candidate, false, since}});
        r.home = userHome;
        r.roots = {userHome};
        return *r.encoded();
    }
    // `fallocate` reserves the blocks without writing them, so the file takes real disk space
    // quickly. 1G here is 2^30 bytes, and the tests expect 1.0 within 0.001, so the drill's GB is
    // 2^30 bytes too: counted in 10^9 it would read 1.074.
    void grow(const std::string& rel) const {
        ASSERT_EQ(sh("mkdir -p '" + userHome + "/" + rel + "' && fallocate -l 1G '" + userHome + "/" + rel + "/blob'"),
                  0);
    }
};

// The checks here don't stop the test. Output that doesn't decode gives an empty result, so the
// caller's own check on the leaves fails next instead of a null being read.
DrillResult resultOf(const Answer& answer) {
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.out.find('\n'), std::string::npos) << "one compact line";
    auto result = DrillResult::decoded(answer.out);
    EXPECT_TRUE(result) << answer.out;
    return result.value_or(DrillResult{});
}

}  // namespace

TEST_F(Drill, ACacheThatGrewIsDisposableAndTheNextDrillSeesNoGrowth) {
    grow(".cache/someapp");
    // Ten minutes back, so the file just made falls after it.
    const Date since = Date::now() - 600;
    auto result = resultOf(drill(request(".cache/someapp", since)));
    ASSERT_EQ(result.leaves.size(), 1u);
    const auto& leaf = result.leaves[0];
    EXPECT_EQ(leaf.path, userHome + "/.cache/someapp/blob");
    EXPECT_NEAR(leaf.newGB, 1.0, 0.001);
    EXPECT_EQ(leaf.verdict.level, GrowthVerdict::Level::disposable);
    EXPECT_EQ(leaf.verdict.why, "a cache, which someapp makes again");
    EXPECT_EQ(leaf.verdict.cost, "someapp may be slower the first time while it rebuilds it.");
    EXPECT_TRUE(leaf.canDelete());
    EXPECT_EQ(result.measured, 1);
    EXPECT_FALSE(result.partial);
    EXPECT_EQ(result.why, std::nullopt);
    // The time comes back in whole seconds: a `since` of 1000.7 returns as 1000.
    EXPECT_EQ(result.since, Date{std::floor(since.seconds)});

    auto saved = GrowthDrill::loadBaselines(helperHome + "/disk-drill-sizes.json");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NEAR(saved.begin()->second.gb, 1.0, 0.001);

    // Asked again from after the first drill, nothing has grown.
    auto again = resultOf(drill(request(".cache/someapp", result.at + 1)));
    // The folder is still measured, but it yields no leaf.
    EXPECT_TRUE(again.leaves.empty());
    EXPECT_EQ(again.measured, 1);
}

TEST_F(Drill, GrowthInAFolderNothingKnowsIsUnknown) {
    grow("stuff/thing");
    auto result = resultOf(drill(request("stuff/thing", Date::now() - 600)));
    ASSERT_EQ(result.leaves.size(), 1u);
    EXPECT_EQ(result.leaves[0].verdict.level, GrowthVerdict::Level::unknown);
    EXPECT_EQ(result.leaves[0].verdict.why, "Tolvar can't tell what this is, so it doesn't offer to delete it.");
    EXPECT_FALSE(result.leaves[0].canDelete());
}

TEST_F(Drill, ARequestThatDoesNotReadGetsStatus65AndItsReasonOnly) {
    for (const char* input : {"{}", ""}) {
        auto answer = drill(input);
        EXPECT_EQ(answer.status, 65) << input;
        EXPECT_EQ(answer.out, "") << input;
    }
    // A refused request leaves no baselines behind.
    EXPECT_FALSE(fileExists(helperHome + "/disk-drill-sizes.json"));
    // As a person would type it: nothing on standard output, why on standard error.
    EXPECT_EQ(
        sh("echo '{}' | TOLVAR_HOME='" + helperHome + "' '" + TOLVAR_BINARY + "' drill > '" + dir / "piped" + "' 2>&1"),
        65);
    // Both streams went into this one file, so the exact match also shows that standard output
    // added nothing.
    EXPECT_EQ(readFile(dir / "piped"), "tolvar drill: the request doesn't read: missing key since\n");
}

// The helper's home is named but absent: the drill must still answer, without creating it to hold
// its baselines.
TEST_F(Drill, TheWorkerMakesNoHomeFolder) {
    grow("stuff/thing");
    const std::string missing = dir / "no-such-home";
    auto result = resultOf(drill(request("stuff/thing", Date::now() - 600), missing));
    EXPECT_EQ(result.leaves.size(), 1u);
    EXPECT_FALSE(fileExists(missing));
}

// The worker runs on its one thread and makes no folder: traced, it neither clones nor makes a
// directory, whatever it measures.
TEST_F(Drill, TheWorkerStartsNoThreadAndMakesNoFolder) {
    // A trial run on `true`, since strace may be installed and still be denied tracing.
    if (sh("strace -f -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    grow(".cache/someapp");
    auto in = dir.write("request.json", request(".cache/someapp", Date::now() - 600));
    const std::string trace = dir / "trace";
    // The leak check can't work under a tracer, so it is off for sanitizer builds. `-qq` keeps
    // exit notes out of the trace, and the absent home would show up as a `mkdir` if the worker
    // made it.
    ASSERT_EQ(sh("ASAN_OPTIONS=detect_leaks=0 TOLVAR_HOME='" + dir / "no-such-home" +
                 "' strace -f -qq -e trace=clone,clone3,fork,vfork,mkdir,mkdirat -o '" + trace + "' '" + TOLVAR_BINARY +
                 "' drill < '" + in + "' > /dev/null"),
              0);
    auto calls = readFile(trace);
    // The trace must exist before its emptiness proves anything.
    ASSERT_TRUE(calls);
    EXPECT_EQ(*calls, "") << *calls;
}
