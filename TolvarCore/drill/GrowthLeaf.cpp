#include "drill/GrowthLeaf.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(GrowthVerdict::Level, {GrowthVerdict::Level::disposable, "disposable"},
                  {GrowthVerdict::Level::suggest, "suggest"}, {GrowthVerdict::Level::yours, "yours"},
                  {GrowthVerdict::Level::unknown, "unknown"}, {GrowthVerdict::Level::keep, "keep"})
TOLVAR_ENUM_TEXTS(GrowthLeaf::Kind, {GrowthLeaf::Kind::grew, "grew"}, {GrowthLeaf::Kind::copies, "copies"},
                  {GrowthLeaf::Kind::olderVersions, "olderVersions"}, {GrowthLeaf::Kind::protected_, "protected"})

void to_json(json& j, const GrowthVerdict& v) { writeFields(j, v); }
void from_json(const json& j, GrowthVerdict& v) { readFields(j, v); }
void to_json(json& j, const GrowthLeaf& l) { writeFields(j, l); }
void from_json(const json& j, GrowthLeaf& l) { readFields(j, l); }

}  // namespace tolvar
