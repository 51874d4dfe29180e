#pragma once
#include <string>
#include <vector>

#include "status/Suggestion.hpp"

namespace tolvar::test {

// The cards' ids in their order, for comparing a whole list at once.
inline std::vector<std::string> ids(const std::vector<Suggestion>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.id);
    return out;
}

inline const Suggestion* find(const std::vector<Suggestion>& cards, const std::string& id) {
    for (const auto& c : cards)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace tolvar::test
