#include "foundation/Rounding.hpp"

namespace tolvar {

namespace {

// From 2^52 on every double is whole; below it a double and its whole part differ exactly by
// its fraction, and the whole part fits a long long.
constexpr double wholeFrom = 4503599627370496.0;

bool alreadyWhole(double x) { return x == 0 || !(x < wholeFrom && x > -wholeFrom); }  // NaN too
double towardZero(double x) { return static_cast<double>(static_cast<long long>(x)); }
double withSignOf(double magnitude, double x) { return __builtin_copysign(magnitude, x); }

}  // namespace

double floorOf(double x) {
    if (alreadyWhole(x)) return x;
    double whole = towardZero(x);
    if (whole > x) whole -= 1;
    return withSignOf(whole, x);
}

double roundAway(double x) {
    if (alreadyWhole(x)) return x;
    double whole = towardZero(x);
    const double fraction = x - whole;
    if (fraction >= 0.5) whole += 1;
    if (fraction <= -0.5) whole -= 1;
    return withSignOf(whole, x);
}

}  // namespace tolvar
