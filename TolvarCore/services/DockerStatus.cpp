/*
 * Hooks the three container records into JSON conversion by handing each to the shared field
 * helpers, while each type's eachField pairs its key names with members.
 */
#include "services/DockerStatus.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const DockerDisk& d) { writeFields(j, d); }
void from_json(const json& j, DockerDisk& d) { readFields(j, d); }
void to_json(json& j, const DockerContainer& c) { writeFields(j, c); }
void from_json(const json& j, DockerContainer& c) { readFields(j, c); }
void to_json(json& j, const DockerStatus& s) { writeFields(j, s); }
void from_json(const json& j, DockerStatus& s) { readFields(j, s); }

}  // namespace tolvar
