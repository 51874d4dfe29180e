#include "cleanup/BuildFolder.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const BuildFolder& b) { writeFields(j, b); }
void from_json(const json& j, BuildFolder& b) { readFields(j, b); }

}  // namespace tolvar
