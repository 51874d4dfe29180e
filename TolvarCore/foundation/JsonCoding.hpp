#pragma once
// The full JSON coding toolkit; include it from sources only (headers use json_fwd.hpp).
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/EnumText.hpp"
#include "foundation/RecordFields.hpp"

namespace tolvar {

using json = nlohmann::json;

// Thrown by the strict readers; decode() turns it into "unreadable".
struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class E>
E enumFromJson(const json& j) {
    if (!j.is_string()) throw JsonError("expected a text");
    auto v = enumFromText<E>(j.get_ref<const std::string&>());
    if (!v) throw JsonError("unknown value: " + j.get<std::string>());
    return *v;
}

// ---- strict reading of one value ------------------------------------------------------------
// A boolean reads only from true/false, a number never from a boolean, a whole number never
// from a fraction (2.0 is fine, 2.5 is not) or from a value out of its range.

inline void readValue(const json& j, bool& out) {
    if (!j.is_boolean()) throw JsonError("expected true or false");
    out = j.get<bool>();
}

inline void readValue(const json& j, std::string& out) {
    if (!j.is_string()) throw JsonError("expected a text");
    out = j.get_ref<const std::string&>();
}

inline void readValue(const json& j, double& out) {
    if (!j.is_number()) throw JsonError("expected a number");
    out = j.get<double>();
}

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void readValue(const json& j, I& out) {
    if (j.is_number_integer()) {
        if (j.is_number_unsigned()) {
            auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) throw JsonError("number out of range");
            out = static_cast<I>(v);
        } else {
            auto v = j.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<I>) {
                if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max())
                    throw JsonError("number out of range");
            } else {
                if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
                    throw JsonError("number out of range");
            }
            out = static_cast<I>(v);
        }
        return;
    }
    if (j.is_number_float()) {
        // The bounds are powers of two, exact as doubles: the largest value of I plus one is
        // refused (2^63 for a 64-bit count would not fit, though it compares equal to its max).
        const double above = std::ldexp(1.0, std::numeric_limits<I>::digits);
        const double lowest = std::is_signed_v<I> ? -above : 0.0;
        double d = j.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) throw JsonError("expected a whole number");
        if (d < lowest || d >= above) throw JsonError("number out of range");
        out = static_cast<I>(d);
        return;
    }
    throw JsonError("expected a whole number");
}

template <class T>
void readValue(const json& j, T& out);

template <class T>
void readValue(const json& j, std::vector<T>& out) {
    if (!j.is_array()) throw JsonError("expected a list");
    std::vector<T> result;
    result.reserve(j.size());
    for (const auto& item : j) {
        T value{};
        readValue(item, value);
        result.push_back(std::move(value));
    }
    out = std::move(result);
}

template <class T>
void readValue(const json& j, std::set<T>& out) {
    if (!j.is_array()) throw JsonError("expected a list");
    std::set<T> result;
    for (const auto& item : j) {
        T value{};
        readValue(item, value);
        result.insert(std::move(value));
    }
    out = std::move(result);
}

template <class T>
void readValue(const json& j, std::map<std::string, T>& out) {
    if (!j.is_object()) throw JsonError("expected an object");
    std::map<std::string, T> result;
    for (auto it = j.begin(); it != j.end(); ++it) {
        T value{};
        readValue(it.value(), value);
        result.emplace(it.key(), std::move(value));
    }
    out = std::move(result);
}

template <class T>
void readValue(const json& j, std::optional<T>& out) {
    if (j.is_null()) {
        out.reset();
        return;
    }
    T value{};
    readValue(j, value);
    out = std::move(value);
}

// Records and enumerations: their own from_json, found by argument-dependent lookup.
template <class T>
void readValue(const json& j, T& out) {
    from_json(j, out);
}

// ---- records ------------------------------------------------------------------------------------
// The field-list idiom and its rules: RecordFields.hpp.

// Reads the fields of one object by the field-list rules; also usable by hand for one-off objects.
class ObjectReader {
public:
    explicit ObjectReader(const json& j) : j_(j) {
        if (!j.is_object()) throw JsonError("expected an object");
    }
    template <class T>
    void operator()(const char* key, T& field) const {
        auto it = j_.find(key);
        if (it == j_.end()) throw JsonError(std::string("missing key ") + key);
        read(key, *it, field);
    }
    template <class T>
    void operator()(const char* key, std::optional<T>& field) const {
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) {
            field.reset();
            return;
        }
        T value{};
        read(key, *it, value);
        field = std::move(value);
    }
    template <class T, class D>
    void operator()(const char* key, T& field, const WhenMissing<D>& missing) const {
        if (j_.contains(key))
            (*this)(key, field);
        else
            field = missing.value;
    }
    // A missing key keeps the field's current value; a present one must read.
    template <class T>
    void orKeep(const char* key, T& field) const {
        if (j_.contains(key)) (*this)(key, field);
    }
    bool has(const char* key) const { return j_.contains(key); }
    const json& raw() const { return j_; }

private:
    template <class T>
    static void read(const char* key, const json& value, T& field) {
        try {
            readValue(value, field);
        } catch (const JsonError& e) {
            throw JsonError(std::string(key) + ": " + e.what());
        }
    }

    const json& j_;
};

// Writes the fields of one object by the field-list rules. J is json (keys come out sorted) or
// nlohmann::ordered_json (the object's keys in the order of its field list; records nested in it
// keep their sorted form).
template <class J = json>
class ObjectWriter {
public:
    explicit ObjectWriter(J& j) : j_(j) { j_ = J::object(); }
    template <class T>
    void operator()(const char* key, const T& field) const {
        if constexpr (std::is_same_v<J, json>)
            j_[key] = field;
        else
            j_[key] = J(json(field));  // the records' coders are written for json
    }
    template <class T>
    void operator()(const char* key, const std::optional<T>& field) const {
        if (field) (*this)(key, *field);
    }
    template <class T, class D>
    void operator()(const char* key, const T& field, const WhenMissing<D>&) const {
        (*this)(key, field);
    }

private:
    J& j_;
};

template <class R, class J>
void writeFields(J& j, const R& record) {
    R::eachField(record, ObjectWriter<J>(j));
}

// All or nothing: the record changes only when every field read.
template <class R>
void readFields(const json& j, R& record) {
    ObjectReader reader(j);
    R read{};
    R::eachField(read, reader);
    record = std::move(read);
}

// ---- whole documents ----------------------------------------------------------------------------

// True when every number in the tree is finite (the shared writer refuses NaN and infinity).
bool allFinite(const json& j);
bool allFinite(const nlohmann::ordered_json& j);

// Compact (or pretty, 2-space) text; no result when a number is not finite (a date the text
// form cannot hold is written as one, so it is refused too). Bad UTF-8 from other programs is
// replaced rather than failing the write.
std::optional<std::string> dumpJSON(const json& j, bool pretty = false);
std::optional<std::string> dumpJSON(const nlohmann::ordered_json& j, bool pretty = false);

// Parses text; no result when it is not JSON.
std::optional<json> parseJSON(std::string_view text);

template <class T>
std::optional<std::string> encode(const T& value, bool pretty = false) {
    json j = value;
    return dumpJSON(j, pretty);
}

template <class T>
std::optional<T> decodeJSON(const json& j) {
    try {
        T value{};
        readValue(j, value);
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <class T>
std::optional<T> decode(std::string_view text) {
    auto j = parseJSON(text);
    if (!j) return std::nullopt;
    return decodeJSON<T>(*j);
}

}  // namespace tolvar
