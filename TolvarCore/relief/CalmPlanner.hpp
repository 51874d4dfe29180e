#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "relief/Sustained.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

struct SystemSample;

// Decides once per reading which busy programs to move to background priority while the machine
// stays hot, and which to put back once it has been cool for a while.
struct CalmPlanner {
    struct Entry {
        std::string name;
        bool manual = false;  // calmed at the user's request: kept until the user puts it back
        bool operator==(const Entry&) const = default;
    };

    struct Plan {
        std::vector<Program> calm;          // to move to background priority now
        std::vector<std::int32_t> restore;  // to put back to normal priority now, ascending
        bool operator==(const Plan&) const = default;
    };

    // How long the machine must stay cool before calmed programs are put back.
    static constexpr double coolSeconds = 120;

    std::map<std::int32_t, Entry> calmed;
    Sustained hot;
    Sustained cool;

    // topCPU: the reading's busiest programs, highest first; alive: the pids alive now.
    Plan plan(const SystemSample& sample, const std::vector<Program>& topCPU, const std::set<std::int32_t>& alive,
              const Config::Calm& config, Date now);

    // The user calmed a program (on) or put one back (off).
    void manual(std::int32_t pid, const std::string& name, bool on);
};

}  // namespace tolvar
