#pragma once
#include <optional>
#include <string>

#include "drill/DrillResult.hpp"
#include "drill/GrowthLeaf.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// A drill's result is worth telling for this long after it began.
inline constexpr double growthTextMaxAge = 21'600;

// The sentence about what grew, beginning with a space so that it follows a sentence of the
// caller's; empty without a result, for one over six hours old, or when nothing is worth naming.
std::string growthLeavesText(const std::optional<DrillResult>& result, Date now);

// How one finding is named in that sentence.
std::string leafPhrase(const GrowthLeaf& leaf);

}  // namespace tolvar
