#include "relief/HungApp.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const HungApp& row) {
    j = json::object();
    j["program"] = row.program;
    j["seconds"] = row.seconds;
}

void from_json(const json& j, HungApp& row) {
    ObjectReader f(j);
    f("program", row.program);
    f("seconds", row.seconds);
}

TOLVAR_ENUM_TEXTS(HangWatch, {HangWatch::on, "on"}, {HangWatch::off, "off"},
                  {HangWatch::needsPermission, "needsPermission"})

}  // namespace tolvar
