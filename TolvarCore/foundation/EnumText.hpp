#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar {

// Enumerations written as texts. A header declares an enum's texts with TOLVAR_ENUM_DECL(E);
// its source defines them once with TOLVAR_ENUM_TEXTS(E, {E::a, "a"}, ...). Unknown texts
// never read as some default: they are a reading error.
template <class E>
using EnumTable = std::vector<std::pair<E, std::string_view>>;

#define TOLVAR_ENUM_DECL(E)                            \
    const ::tolvar::EnumTable<E>& enumTexts(const E*); \
    void to_json(nlohmann::json& j, const E& e);       \
    void from_json(const nlohmann::json& j, E& e)

#define TOLVAR_ENUM_TEXTS(E, ...)                                                           \
    const ::tolvar::EnumTable<E>& enumTexts(const E*) {                                     \
        static const ::tolvar::EnumTable<E> table{__VA_ARGS__};                             \
        return table;                                                                       \
    }                                                                                       \
    void to_json(nlohmann::json& j, const E& e) { j = std::string(::tolvar::enumText(e)); } \
    void from_json(const nlohmann::json& j, E& e) { e = ::tolvar::enumFromJson<E>(j); }

template <class E>
std::string_view enumText(E value) {
    for (const auto& [v, text] : enumTexts(static_cast<const E*>(nullptr)))
        if (v == value) return text;
    return {};
}

template <class E>
std::optional<E> enumFromText(std::string_view text) {
    for (const auto& [v, t] : enumTexts(static_cast<const E*>(nullptr)))
        if (t == text) return v;
    return std::nullopt;
}

template <class E>
E enumFromJson(const nlohmann::json& j);  // defined in JsonCoding.hpp

}  // namespace tolvar
