/*
 * Converts a measured build folder to JSON and back through its field list.
 */
#include "cleanup/BuildFolder.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const BuildFolder& folder) { writeFields(j, folder); }
void from_json(const json& j, BuildFolder& folder) { readFields(j, folder); }

}  // namespace tolvar
