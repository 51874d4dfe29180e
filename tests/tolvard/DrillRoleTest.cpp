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
    for (const char* key : {"at", "since", "leaves", "measured", "seconds", "partial"}) EXPECT_TRUE(j->contains(key)) << key;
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
