/*
 * Turns a finding into what a deletion would remove, how much that frees and whether it may be
 * offered, and carries findings to and from JSON by their field lists.
 */
#include "drill/GrowthLeaf.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(GrowthVerdict::Level, {GrowthVerdict::Level::disposable, "disposable"},
                  {GrowthVerdict::Level::suggest, "suggest"}, {GrowthVerdict::Level::yours, "yours"},
                  {GrowthVerdict::Level::unknown, "unknown"}, {GrowthVerdict::Level::keep, "keep"})
TOLVAR_ENUM_TEXTS(GrowthLeaf::Kind, {GrowthLeaf::Kind::grew, "grew"}, {GrowthLeaf::Kind::copies, "copies"},
                  {GrowthLeaf::Kind::olderVersions, "olderVersions"}, {GrowthLeaf::Kind::protected_, "protected"})

double GrowthLeaf::freesGB() const {
    switch (kind) {
        case Kind::protected_: return 0;
        case Kind::copies: {
            // Absent or empty members count as one copy, which frees 0 and avoids dividing by
            // zero; 12 GB in 4 members frees 12 * 3 / 4 = 9.
            const double n = members && !members->empty() ? static_cast<double>(members->size()) : 1;
            return gb * (n - 1) / n;
        }
        // The drill sets privateGB only when the finding is the whole candidate folder, so one
        // narrowed to a subfolder falls back to gb.
        default: return privateGB.value_or(gb);
    }
}

std::vector<std::string> GrowthLeaf::deletes() const {
    switch (kind) {
        case Kind::grew: return {path};
        case Kind::copies:
            if (!members || members->empty()) return {};
            // Skips the first member, the copy that stays, so the order of members decides what
            // survives; a single member yields an empty list.
            return std::vector<std::string>(members->begin() + 1, members->end());
        case Kind::olderVersions: return members.value_or(std::vector<std::string>{});
        case Kind::protected_: return {};
    }
    return {};
}

bool GrowthLeaf::canDelete() const {
    const bool mayGo =
        verdict.level == GrowthVerdict::Level::disposable || verdict.level == GrowthVerdict::Level::suggest;
    // The verdict alone is not enough: a copies finding with one member has nothing to delete.
    return mayGo && !appRunning && !deletes().empty();
}

void to_json(json& j, const GrowthVerdict& v) { writeFields(j, v); }
void from_json(const json& j, GrowthVerdict& v) { readFields(j, v); }
void to_json(json& j, const GrowthSeen& s) { writeFields(j, s); }
void from_json(const json& j, GrowthSeen& s) { readFields(j, s); }
void to_json(json& j, const GrowthLeaf& l) { writeFields(j, l); }
void from_json(const json& j, GrowthLeaf& l) { readFields(j, l); }

}  // namespace tolvar
