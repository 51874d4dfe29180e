#pragma once
// What every trace parser promises about the titles it makes.
#include <string>

#include "FuzzCheck.hpp"
#include "foundation/Text.hpp"

namespace tolvar::fuzz {

// A title shown to people: at most 80 characters, no control character.
inline void checkTitle(const std::string& title) {
    check(characterCount(title) <= 80, "a title has at most 80 characters");
    for (char c : title) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a title has no control character");
}

}  // namespace tolvar::fuzz
