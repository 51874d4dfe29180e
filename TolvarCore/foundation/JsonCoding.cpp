/*
 * Turns JSON trees into text and text into trees, with an empty result for numbers that are not
 * finite or text that does not parse. Both tree types share the same templates.
 */
#include "foundation/JsonCoding.hpp"

namespace tolvar {

namespace {

template <class J>
bool finiteTree(const J& j) {
    switch (j.type()) {
        case J::value_t::number_float: return std::isfinite(j.template get<double>());
        case J::value_t::array:
        case J::value_t::object:
            for (const auto& item : j)
                if (!finiteTree(item)) return false;
            return true;
        default: return true;
    }
}

template <class J>
std::optional<std::string> dumpFinite(const J& j, bool pretty) {
    // Checked first because dump() would write NaN or infinity as null without an error.
    if (!finiteTree(j)) return std::nullopt;
    return j.dump(pretty ? 2 : -1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

bool allFinite(const json& j) { return finiteTree(j); }
bool allFinite(const nlohmann::ordered_json& j) { return finiteTree(j); }

std::optional<std::string> dumpJSON(const json& j, bool pretty) { return dumpFinite(j, pretty); }
std::optional<std::string> dumpJSON(const nlohmann::ordered_json& j, bool pretty) { return dumpFinite(j, pretty); }

std::optional<json> parseJSON(std::string_view text) {
    // The last argument turns exceptions off, so bad text comes back as a discarded value.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace tolvar
