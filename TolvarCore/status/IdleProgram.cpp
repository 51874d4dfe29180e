/*
 * Converts an idle program to and from JSON through its field list.
 */
#include "status/IdleProgram.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const IdleProgram& p) { writeFields(j, p); }
void from_json(const json& j, IdleProgram& p) { readFields(j, p); }

}  // namespace tolvar
