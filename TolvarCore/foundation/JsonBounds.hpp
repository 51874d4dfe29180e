#pragma once
// Reading JSON text from another process within bounds; include it from sources only.
#include <cstddef>
#include <optional>
#include <string_view>

#include "foundation/JsonCoding.hpp"

namespace tolvar {

// What text from another process may hold: its length, how deep it nests and how many values it
// has, so that reading it stays small whatever it holds (a tree takes many times its text).
struct JsonBounds {
    std::size_t bytes;
    std::size_t depth;  // how many lists and objects may enclose a value
    std::size_t values;
};

// Parses text within the bounds; no result when it is not JSON or goes past one of them (the
// parse stops there).
std::optional<json> parseJSON(std::string_view text, const JsonBounds& bounds);

// Strict decoding (as `decode`) of text within the bounds.
template <class T>
std::optional<T> decode(std::string_view text, const JsonBounds& bounds) {
    auto j = parseJSON(text, bounds);
    if (!j) return std::nullopt;
    return decodeJSON<T>(*j);
}

}  // namespace tolvar
