#pragma once
#include <optional>

#include "foundation/Date.hpp"

namespace tolvar {

// Times how long a condition has held without a break.
struct Sustained {
    std::optional<Date> since;  // first true reading of the current run; absent while not holding

    // Seconds the condition has held: 0 on the first true reading and whenever it is false.
    double update(bool condition, Date now);
};

}  // namespace tolvar
