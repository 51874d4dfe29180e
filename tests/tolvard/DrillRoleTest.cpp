// The drill worker as the helper starts it: the single argument "drill", a request on standard input.
#include <gtest/gtest.h>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"
#include "foundation/JsonCoding.hpp"

namespace tolvar {
namespace {

using test::TempHome;

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run drill(const TempHome& home, const std::string& input, const std::string& args = "drill") {
    auto in = home.write("request.json", input);
    auto out = home / "out";
    auto err = home / "err";
    int raw =
        test::sh(std::string("'") + TOLVAR_BINARY + "' " + args + " < '" + in + "' > '" + out + "' 2>'" + err + "'");
    return {raw, test::slurp(out), test::slurp(err)};
}

// The status alone would leave a person who runs the worker by hand guessing: the reason goes
// to standard error, naming the key that did not read.
TEST(DrillRole, RequestsThatDoNotReadExitWith65AndSayWhyOnStandardError) {
    TempHome home;
    const auto valid = *DrillRequest(Date{0}, {}).encoded();
    std::string wrongKind = valid;
    wrongKind.replace(wrongKind.find(R"("seconds":)"), 10, R"("seconds":"many","was":)");
    struct Case {
        std::string input;
        std::string err;
    };
    const std::string notJSON =
        "tolvar drill: the request is not JSON, or nests deeper than 4 levels or holds more "
        "than 100000 values\n";
    for (const auto& c : std::vector<Case>{
             {"{}", "tolvar drill: the request doesn't read: missing key since\n"},
             {"", notJSON},
             {"not json", notJSON},
             {R"({"since":"2026-01-01T00:00:00Z"})",
              "tolvar drill: the request doesn't read: missing key candidates\n"},
             {wrongKind, "tolvar drill: the request doesn't read: seconds: expected a number\n"},
         }) {
        auto run = drill(home, c.input);
        EXPECT_EQ(run.status, 65) << c.input;
        EXPECT_EQ(run.out, "") << c.input;
        EXPECT_EQ(run.err, c.err) << c.input;
    }
}

// A request is read within bounds: past its length, its nesting or its count of values, the
// worker refuses it rather than build a tree many times its size.
TEST(DrillRole, RequestsPastTheBoundsExitWith65AndWriteNothing) {
    TempHome home;
    const auto valid = *DrillRequest(Date{0}, {}).encoded();
    auto withExtra = [&](const std::string& extra) {
        return valid.substr(0, valid.size() - 1) + R"(,"extra":)" + extra + "}";
    };
    std::string manyValues = "[0";
    for (std::size_t i = 0; i < DrillRequest::maxValues; ++i) manyValues += ",0";
    manyValues += "]";
    struct Case {
        const char* what;
        std::string input;
    };
    for (const auto& c : std::vector<Case>{{"too long", valid + std::string(DrillRequest::maxBytes, ' ')},
                                           {"too deep", withExtra("[[[[[]]]]]")},
                                           {"too many values", withExtra(manyValues)}}) {
        ASSERT_TRUE(decode<DrillRequest>(c.input)) << c.what << ": reads without the bounds";
        auto run = drill(home, c.input);
        EXPECT_EQ(run.status, 65) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_TRUE(run.err.starts_with("tolvar drill: the request is ")) << c.what << ": " << run.err;
    }
    // Within the bounds, the largest request the helper sends still reads.
    std::vector<ChangeTable::Entry> candidates;
    for (std::size_t i = 0; i < ChangeTable::limit; ++i)
        candidates.push_back({"/home/someone/" + std::string(1000, 'p') + std::to_string(i), false, Date{1}});
    auto big = *DrillRequest(Date{0}, candidates).encoded();
    EXPECT_EQ(drill(home, withExtra("[[[]]]")).status, 0);
    auto run = drill(home, big);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(DrillResult::decoded(run.out));
}

TEST(DrillRole, AnEmptyCandidateListGetsOneCompactResult) {
    TempHome home;
    DrillRequest request(Date{1'700'000'000.6}, {});
    auto run = drill(home, *request.encoded());
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_NE(run.out.back(), '\n');
    EXPECT_EQ(run.out.find('\n'), std::string::npos);
    auto j = parseJSON(run.out);
    ASSERT_TRUE(j && j->is_object());
    for (const char* key : {"at", "since", "leaves", "measured", "seconds", "partial"})
        EXPECT_TRUE(j->contains(key)) << key;
    auto result = DrillResult::decoded(run.out);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->since, Date{1'700'000'000});
    EXPECT_TRUE(result->leaves.empty());
    EXPECT_FALSE(result->partial);
}

TEST(DrillRole, DrillWithAnotherWordIsNotTheWorker) {
    TempHome home;
    DrillRequest request(Date{0}, {});
    auto run = drill(home, *request.encoded(), "drill now");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(DrillResult::decoded(run.out), std::nullopt);
}

}  // namespace
}  // namespace tolvar
