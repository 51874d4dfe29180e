#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "foundation/RecordFields.hpp"

namespace tolvar {

// A process left running by a finished coding session: a row of the status record.
struct Leftover {
    std::int32_t pid = 0;
    std::string name;
    double gb = 0;
    std::string session;                   // the coding agent whose session started it
    std::optional<double> stopsInSeconds;  // absent when no stop countdown runs
    bool busy = false;
    bool sessionEnded = false;
    bool idleEnough = false;

    std::int32_t id() const { return pid; }

    // Rows written before the clean-up's flags existed lack them: a missing busy or idleEnough
    // reads false, a missing sessionEnded as whether a stop countdown runs.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("pid", s.pid);
        f("name", s.name);
        f("gb", s.gb);
        f("session", s.session);
        f("stopsInSeconds", s.stopsInSeconds);
        f("busy", s.busy, whenMissing(false));
        f("sessionEnded", s.sessionEnded, whenMissing(s.stopsInSeconds.has_value()));
        f("idleEnough", s.idleEnough, whenMissing(false));
    }

    bool operator==(const Leftover&) const = default;
};

void to_json(nlohmann::json& j, const Leftover& l);
void from_json(const nlohmann::json& j, Leftover& l);

}  // namespace tolvar
