#include "foundation/JsonCoding.hpp"

namespace tolvar {

bool allFinite(const json& j) {
    switch (j.type()) {
        case json::value_t::number_float:
            return std::isfinite(j.get<double>());
        case json::value_t::array:
        case json::value_t::object:
            for (const auto& item : j)
                if (!allFinite(item)) return false;
            return true;
        default:
            return true;
    }
}

std::optional<std::string> dumpJSON(const json& j, bool pretty) {
    if (!allFinite(j)) return std::nullopt;
    return j.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parseJSON(std::string_view text) {
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace tolvar
