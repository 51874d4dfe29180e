#include <gtest/gtest.h>

#include "services/RunningServers.hpp"

using namespace tolvar;

TEST(RunningServers, ShellLineQuotesOnlyWhatNeedsIt) {
    struct {
        std::vector<std::string> arguments;
        const char* line;
    } cases[] = {
        {{}, ""},
        {{"npm", "run", "dev"}, "npm run dev"},
        {{"echo", "it's"}, "echo 'it'\\''s'"},
        {{"ls", ""}, "ls ''"},
        {{"~/src"}, "'~/src'"},
        {{"--port=8080"}, "--port=8080"},
        {{"a b"}, "'a b'"},
        {{"tab\there"}, "'tab\there'"},
        {{"line\nbreak"}, "'line\nbreak'"},
        {{"$(x)"}, "'$(x)'"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunningServers::shellLine(c.arguments), c.line);
}
