#pragma once
#include <nlohmann/json_fwd.hpp>

#include "sampling/Program.hpp"

namespace tolvar {

// A big program that is not an app, with how long it has been idle; identified by its pid.
struct IdleProgram {
    Program program;
    double idleSeconds = 0;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("program", s.program);
        f("idleSeconds", s.idleSeconds);
    }

    bool operator==(const IdleProgram&) const = default;
};

void to_json(nlohmann::json& j, const IdleProgram& p);
void from_json(const nlohmann::json& j, IdleProgram& p);

}  // namespace tolvar
