/*
 * Converts the remembered git status facts to JSON and back, field by field.
 */
#include "worktrees/WorktreeFacts.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const WorktreeFacts& t) { writeFields(j, t); }
void from_json(const json& j, WorktreeFacts& t) { readFields(j, t); }

}  // namespace tolvar
