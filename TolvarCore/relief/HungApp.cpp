/*
 * Gives hung-app rows their JSON form through their field list, and ties each hang watch state to
 * its text.
 */
#include "relief/HungApp.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const HungApp& row) { writeFields(j, row); }
void from_json(const json& j, HungApp& row) { readFields(j, row); }

TOLVAR_ENUM_TEXTS(HangWatch, {HangWatch::on, "on"}, {HangWatch::off, "off"},
                  {HangWatch::needsPermission, "needsPermission"})

}  // namespace tolvar
