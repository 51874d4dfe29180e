/*
 * Decodes a rule pack from bytes and converts packs to and from JSON with the shared field
 * helpers.
 */
#include "drill/DiskRulePack.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

std::optional<DiskRulePack> DiskRulePack::decoded(std::string_view bytes) { return decode<DiskRulePack>(bytes); }

void to_json(json& j, const DiskRulePack& p) { writeFields(j, p); }
void from_json(const json& j, DiskRulePack& p) { readFields(j, p); }

}  // namespace tolvar
