/*
 * Converts a broken-model record to JSON and back through its shared field list.
 */
#include "cleanup/BrokenModel.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const BrokenModel& model) { writeFields(j, model); }
void from_json(const json& j, BrokenModel& model) { readFields(j, model); }

}  // namespace tolvar
