// The drill worker as the helper starts it: the single argument "drill", a request on standard input.
#include <gtest/gtest.h>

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
};

Run drill(const TempHome& home, const std::string& input, const std::string& args = "drill") {
    auto in = home.write("request.json", input);
    auto out = home / "out";
    int raw = test::sh(std::string("'") + TOLVAR_BINARY + "' " + args + " < '" + in + "' > '" + out + "' 2>/dev/null");
    std::string text;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return {raw, text};
}

TEST(DrillRole, RequestsThatDoNotReadExitWith65AndWriteNothing) {
    TempHome home;
    for (const char* input : {"{}", "", "not json", R"({"since":"2026-01-01T00:00:00Z"})"}) {
        auto run = drill(home, input);
        EXPECT_EQ(run.status, 65) << input;
        EXPECT_EQ(run.out, "") << input;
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
