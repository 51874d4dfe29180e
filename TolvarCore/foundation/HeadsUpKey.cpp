#include "foundation/HeadsUpKey.hpp"

#include <string>

#include "foundation/Text.hpp"

namespace tolvar {

namespace {

constexpr std::size_t longestKey = 64;

// A character (grapheme cluster) counts as its first code point, so "e" with a combining
// accent is one letter.
bool keyCharacter(std::string_view character) {
    auto points = codePoints(character);
    if (points.empty()) return false;
    char32_t c = points.front();
    return isLetterOrNumber(c) || c == U':' || c == U'-' || c == U'_';
}

}  // namespace

bool validHeadsUpKey(std::string_view key) {
    if (key.empty()) return false;
    if (characterCount(key) > longestKey) return false;
    std::string rest(key);
    while (!rest.empty()) {
        std::string first = prefixCharacters(rest, 1);
        if (first.empty() || !keyCharacter(first)) return false;
        // prefixCharacters replaces invalid bytes, so the cut may not match the raw text.
        if (rest.compare(0, first.size(), first) != 0) return false;
        rest.erase(0, first.size());
    }
    return true;
}

}  // namespace tolvar
