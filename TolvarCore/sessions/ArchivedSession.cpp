#include "sessions/ArchivedSession.hpp"

#include "foundation/JsonFields.hpp"

namespace tolvar {

void to_json(json& j, const ArchivedSession& a) { j = writeFields(a); }
void from_json(const json& j, ArchivedSession& a) { readFields(j, a); }

}  // namespace tolvar
