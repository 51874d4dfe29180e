#pragma once
#include <map>
#include <string>

#include "foundation/Date.hpp"
#include "relief/GrowthTracker.hpp"
#include "relief/Sustained.hpp"

namespace tolvar {

// What the memory side of the reading round remembers between rounds.
struct FreezeWatch {
    static constexpr double growthWindow = 120;  // seconds of memory history per process
    static constexpr double calmBeforePutBack = 120;
    static constexpr double guardAgainWithin = 3600;

    std::map<std::string, Date> guardHits;  // guard name -> when it last stopped a program
    GrowthTracker growth{growthWindow};
    Sustained fineFor;  // how long the machine has been calm
};

}  // namespace tolvar
