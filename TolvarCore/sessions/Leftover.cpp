/*
 * Converts a row to and from JSON through Leftover's one field list.
 */
#include "sessions/Leftover.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const Leftover& l) { writeFields(j, l); }
void from_json(const json& j, Leftover& l) { readFields(j, l); }

}  // namespace tolvar
