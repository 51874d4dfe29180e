#include "status/IdleProgram.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const IdleProgram& p) {
    j = json::object();
    j["program"] = p.program;
    j["idleSeconds"] = p.idleSeconds;
}

void from_json(const json& j, IdleProgram& p) {
    ObjectReader f(j);
    f("program", p.program);
    f("idleSeconds", p.idleSeconds);
}

}  // namespace tolvar
