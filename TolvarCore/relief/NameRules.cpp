/*
 * Tests a program name against a list of fragments, stopping at the first match; an empty list
 * therefore matches nothing.
 */
#include "relief/NameRules.hpp"

#include "foundation/Text.hpp"

namespace tolvar {

bool nameContains(std::string_view name, std::string_view entry) {
    if (entry.empty()) return false;
    return containsIgnoringCase(name, entry);
}

bool nameContainsAny(std::string_view name, const std::vector<std::string>& entries) {
    for (const auto& entry : entries)
        if (nameContains(name, entry)) return true;
    return false;
}

}  // namespace tolvar
