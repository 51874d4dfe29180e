#pragma once
// Reading JSON that other tools write: a key that is missing or holds another type reads as
// absent, never as an error. Include from sources only.
#include <optional>
#include <string>

#include "foundation/JsonCoding.hpp"

namespace tolvar::foreignJson {

inline std::optional<std::string> text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<double> number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// True only for true itself.
inline bool flag(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A list every element of which is an object; one other element makes it something else.
inline bool isListOfObjects(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

// A message's words: "content" as a text, or the "text" of the first element of a list of
// objects that has one.
inline std::optional<std::string> contentText(const json& message) {
    auto content = message.find("content");
    if (content == message.end()) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (!isListOfObjects(*content)) return std::nullopt;
    for (const auto& item : *content)
        if (auto said = text(item, "text")) return said;
    return std::nullopt;
}

}  // namespace tolvar::foreignJson
