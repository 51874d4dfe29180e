#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumText.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

// A row of the status record's list of apps that stopped answering.
struct HungApp {
    Program program;
    double seconds = 0;  // how long it has been stuck

    std::int32_t id() const { return program.pid; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("program", s.program);
        f("seconds", s.seconds);
    }

    bool operator==(const HungApp&) const = default;
};

void to_json(nlohmann::json& j, const HungApp& row);
void from_json(const nlohmann::json& j, HungApp& row);

// The state of the hang watch, written as "on", "off" or "needsPermission".
enum class HangWatch { on, off, needsPermission };
TOLVAR_ENUM_DECL(HangWatch);

}  // namespace tolvar
