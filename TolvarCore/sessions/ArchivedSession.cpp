/*
 * Hands archive rows to the shared JSON field helpers, in both directions.
 */
#include "sessions/ArchivedSession.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const ArchivedSession& a) { writeFields(j, a); }
void from_json(const json& j, ArchivedSession& a) { readFields(j, a); }

}  // namespace tolvar
