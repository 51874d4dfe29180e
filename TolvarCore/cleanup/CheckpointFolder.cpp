/*
 * Converts a checkpoint folder record to JSON and back through its field list.
 */
#include "cleanup/CheckpointFolder.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const CheckpointFolder& c) { writeFields(j, c); }
void from_json(const json& j, CheckpointFolder& c) { readFields(j, c); }

}  // namespace tolvar
