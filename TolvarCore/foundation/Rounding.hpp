#pragma once
// Whole numbers from doubles without the maths library: with none of its functions called, the
// executable does not load libm, a noticeable share of what starting a command costs. Both agree
// with std::floor and std::round on every double, the sign of zero included.

namespace tolvar {

double floorOf(double x);
// Halves away from zero, as std::round.
double roundAway(double x);

}  // namespace tolvar
