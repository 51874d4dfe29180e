// Rounding without libm agrees with the standard functions on every kind of double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/Rounding.hpp"

namespace tolvar {
namespace {

// Equal to the bit, so that -0 and +0 differ; any NaN equals any NaN.
bool same(double a, double b) {
    // NaNs are matched by kind, since two correct functions may return different NaN bits. A NaN
    // against a number is a mismatch.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Rounding, FloorAndRoundAgreeWithTheStandardOnesEverywhere) {
    const double inf = std::numeric_limits<double>::infinity();
    // From 2^52 on, neighbouring doubles are at least 1 apart and have no fraction. Just below it
    // they are 0.5 apart, so twoTo52 - 0.5 is the largest double that still needs rounding.
    const double twoTo52 = 4503599627370496.0;
    // 0.49999999999999994 is the largest double below 0.5: adding 0.5 and taking the floor would
    // give 1, where std::round gives 0. 2.5 must become 3, which rounding halves to even would
    // make 2.
    std::vector<double> values{0.0,
                               -0.0,
                               0.3,
                               -0.3,
                               0.5,
                               -0.5,
                               1.5,
                               -1.5,
                               2.5,
                               -2.5,
                               0.49999999999999994,
                               -0.49999999999999994,
                               twoTo52 - 0.5,
                               -(twoTo52 - 0.5),
                               twoTo52,
                               twoTo52 + 1,
                               2 * twoTo52,
                               1e300,
                               -1e300,
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               inf,
                               -inf,
                               std::numeric_limits<double>::quiet_NaN()};
    // And doubles of every size, from their bits.
    std::uint64_t bits = 0x9E3779B97F4A7C15u;
    // The sequence starts from a constant, so a failing value comes back on the next run. Unsigned
    // overflow in the step wraps by definition.
    for (int i = 0; i < 200'000; ++i) {
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double x;
        std::memcpy(&x, &bits, sizeof x);
        values.push_back(x);
        // The shift leaves 44 bits, so these values are never negative, stay below 2^34 and have
        // fractions in steps of 1/1024.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(bits >> 20)) / 1024.0);  // sizes near whole
    }
    for (double x : values) {
        // The sign of zero counts too: -0.3 has the floor -1 but rounds to -0.
        EXPECT_TRUE(same(floorOf(x), std::floor(x))) << x;
        EXPECT_TRUE(same(roundAway(x), std::round(x))) << x;
    }
}

}  // namespace
}  // namespace tolvar
