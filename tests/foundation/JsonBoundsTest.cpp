// Reading JSON within bounds: the length, the nesting and the count of values each refuse alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/JsonBounds.hpp"

namespace tolvar {
namespace {

// Each refused text but the last breaks a single bound. The nested 1 makes four values in 11
// bytes, so depth alone refuses it; the list of five is one level deep and short, so the count
// does.
TEST(JsonBounds, EachBoundRefusesTextPastItAlone) {
    // At most 20 bytes, two levels around a value, and five values, containers included.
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

TEST(JsonBounds, WithinBoundsItReadsWhatThePlainParserReads) {
    const JsonBounds roomy{1 << 20, 8, 100'000};
    std::string records = "{";
    // Each record is an object with two values, so 3000 of them and the outer object make 9001
    // values, well within the bound.
    for (int i = 0; i < 3000; ++i)
        records += (i ? ",\"/home/p" : "\"/home/p") + std::to_string(i) + R"(":{"gb":0.5,"at":"2026-12-17T10:00:00Z"})";
    records += "}";
    // The last two show that a bare string or number is a whole text too; the number is the
    // largest unsigned 64-bit one.
    for (const std::string& text : {std::string(R"({"a":[1,-2,3.5,true,null,"x",{"b":{}}],"c":[]})"), records,
                                   std::string(R"("just text")"), std::string("18446744073709551615")}) {
        auto read = parseJSON(text, roomy);
        ASSERT_TRUE(read.has_value()) << text.substr(0, 40);
        EXPECT_EQ(*read, json::parse(text)) << text.substr(0, 40);
    }
    // Malformed text gives an empty result, not an exception, even with room to spare.
    for (const char* text : {"", "[1,]", R"({"a":1} x)", R"({"a" 1})", "[1", R"({"a":"\u12"})"})
        EXPECT_FALSE(parseJSON(text, roomy).has_value()) << text;
}

}  // namespace
}  // namespace tolvar
