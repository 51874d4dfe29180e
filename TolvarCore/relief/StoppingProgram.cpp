#include "relief/StoppingProgram.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const StoppingProgram& row) {
    j = json::object();
    j["pid"] = row.pid;
    j["name"] = row.name;
    j["since"] = row.since;
}

void from_json(const json& j, StoppingProgram& row) {
    ObjectReader f(j);
    f("pid", row.pid);
    f("name", row.name);
    f("since", row.since);
}

}  // namespace tolvar
