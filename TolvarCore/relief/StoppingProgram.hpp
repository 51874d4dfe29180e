#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "foundation/Date.hpp"

namespace tolvar {

// A row of the status record's list of programs asked to stop that have not stopped after a
// minute.
struct StoppingProgram {
    std::int32_t pid = 0;  // the stop's id (its lowest remaining pid)
    std::string name;
    Date since;  // when the stop was asked

    std::int32_t id() const { return pid; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("pid", s.pid);
        f("name", s.name);
        f("since", s.since);
    }

    bool operator==(const StoppingProgram&) const = default;
};

void to_json(nlohmann::json& j, const StoppingProgram& row);
void from_json(const nlohmann::json& j, StoppingProgram& row);

}  // namespace tolvar
