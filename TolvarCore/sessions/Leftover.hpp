#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// A process left running by a finished coding session: a row of the status record.
struct Leftover {
    std::int32_t pid = 0;
    std::string name;
    double gb = 0;
    std::string session;                    // the coding agent whose session started it
    std::optional<double> stopsInSeconds;   // absent when no stop countdown runs
    bool busy = false;
    bool sessionEnded = false;
    bool idleEnough = false;

    std::int32_t id() const { return pid; }
    bool operator==(const Leftover&) const = default;
};

// "stopsInSeconds" written only when present. Reading requires pid, name, gb and session;
// a missing busy or idleEnough reads false, a missing sessionEnded reads as whether
// stopsInSeconds is present.
void to_json(nlohmann::json& j, const Leftover& l);
void from_json(const nlohmann::json& j, Leftover& l);

}  // namespace tolvar
