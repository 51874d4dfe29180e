#include "foundation/JsonBounds.hpp"

namespace tolvar {

std::optional<json> parseJSON(std::string_view text, const JsonBounds& bounds) {
    if (text.size() > bounds.bytes) return std::nullopt;
    struct PastBounds {};
    std::size_t values = 0;
    // Called as each value starts (and for keys and ends); `depth` counts the lists and objects
    // around it.
    json::parser_callback_t check = [&](int depth, json::parse_event_t event, json&) {
        if (static_cast<std::size_t>(depth) > bounds.depth) throw PastBounds{};
        if (event == json::parse_event_t::value || event == json::parse_event_t::object_start ||
            event == json::parse_event_t::array_start)
            if (++values > bounds.values) throw PastBounds{};
        return true;
    };
    try {
        json j = json::parse(text.begin(), text.end(), check, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    } catch (const PastBounds&) {
        return std::nullopt;
    }
}

}  // namespace tolvar
