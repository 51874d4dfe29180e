/*
 * Reads and writes CheckpointFolder as JSON through its one field list, so both directions share
 * the same keys.
 */
#include "disk/CheckpointFolder.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const CheckpointFolder& folder) { writeFields(j, folder); }
void from_json(const json& j, CheckpointFolder& folder) { readFields(j, folder); }

}  // namespace tolvar
