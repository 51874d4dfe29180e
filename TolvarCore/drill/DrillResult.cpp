/*
 * Starts an empty drill result and carries results to JSON text and back through the header's one
 * field list, so writing and reading use the same keys.
 */
#include "drill/DrillResult.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

DrillResult::DrillResult(Date since_, Date now) : at(now), since(since_) {}

std::optional<std::string> DrillResult::encoded() const {
    nlohmann::ordered_json j;
    writeFields(j, *this);
    return dumpJSON(j);
}

std::optional<DrillResult> DrillResult::decoded(std::string_view text) { return decode<DrillResult>(text); }

void to_json(json& j, const DrillResult& r) { writeFields(j, r); }
void from_json(const json& j, DrillResult& r) { readFields(j, r); }

}  // namespace tolvar
