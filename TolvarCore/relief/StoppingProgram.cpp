/*
 * Converts a StoppingProgram row to and from JSON with the shared field helpers.
 */
#include "relief/StoppingProgram.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const StoppingProgram& row) { writeFields(j, row); }
void from_json(const json& j, StoppingProgram& row) { readFields(j, row); }

}  // namespace tolvar
