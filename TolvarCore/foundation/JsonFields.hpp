#pragma once
// A record's JSON form from its one field list: `R::eachField(record, f)` calls f(key, field) in
// declaration order. Optional fields are left out when absent and may be missing when read;
// every other key is required. Include from sources only.
#include <optional>
#include <type_traits>

#include "foundation/JsonCoding.hpp"

namespace tolvar {

template <class T>
struct IsOptionalField : std::false_type {};
template <class T>
struct IsOptionalField<std::optional<T>> : std::true_type {};

template <class R>
json writeFields(const R& record) {
    json j = json::object();
    R::eachField(record, [&](const char* key, const auto& value) {
        if constexpr (IsOptionalField<std::decay_t<decltype(value)>>::value) {
            if (value) j[key] = *value;
        } else {
            j[key] = value;
        }
    });
    return j;
}

template <class R>
void readFields(const json& j, R& record) {
    ObjectReader f(j);
    R r{};
    R::eachField(r, [&](const char* key, auto& value) {
        if constexpr (IsOptionalField<std::decay_t<decltype(value)>>::value)
            f.opt(key, value);
        else
            f(key, value);
    });
    record = std::move(r);
}

}  // namespace tolvar
