// Reading JSON within bounds: the length, the nesting and the count of values each refuse alone.
#include <gtest/gtest.h>

#include "foundation/JsonBounds.hpp"

namespace tolvar {
namespace {

TEST(JsonBounds, EachBoundRefusesTextPastItAlone) {
    const JsonBounds bounds{20, 2, 5};
    struct Case {
        const char* text;
        bool reads;
    };
    for (const auto& c : std::vector<Case>{{R"({"a":[1,2]})", true},
                                           {R"({"a":[1,2]}          )", false},  // 21 bytes
                                           {R"({"a":[[1]]})", false},            // 1 is inside three
                                           {R"({"a":[[]]})", true},
                                           {R"([1,2,3,4])", true},
                                           {R"([1,2,3,4,5])", false},  // six values with the list
                                           {R"({"a":)", false}})
        EXPECT_EQ(parseJSON(c.text, bounds).has_value(), c.reads) << c.text;
}

}  // namespace
}  // namespace tolvar
