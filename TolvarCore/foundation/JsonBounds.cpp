#include "foundation/JsonBounds.hpp"

namespace tolvar {

namespace {

// Builds the tree as the plain parser does, and stops the parse at the first value past a bound.
// (The parser's own callback form walks the whole enclosing object at the end of every inner one,
// which makes a file of many small records quadratic to read.)
class BoundedBuilder {
public:
    BoundedBuilder(json& result, const JsonBounds& bounds) : builder_(result, false), bounds_(bounds) {}

    bool null() { return counted() && builder_.null(); }
    bool boolean(bool value) { return counted() && builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return counted() && builder_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return counted() && builder_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return counted() && builder_.number_float(value, text);
    }
    bool string(json::string_t& value) { return counted() && builder_.string(value); }
    bool binary(json::binary_t& value) { return counted() && builder_.binary(value); }
    bool start_object(std::size_t size) { return opened() && builder_.start_object(size); }
    bool key(json::string_t& value) { return builder_.key(value); }
    bool end_object() {
        --open_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return opened() && builder_.start_array(size); }
    bool end_array() {
        --open_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        failed_ = true;
        return builder_.parse_error(position, token, error);
    }

    bool read() const { return !failed_ && !builder_.is_errored(); }

private:
    // A value enclosed by more lists and objects than allowed, or one value too many.
    bool counted() {
        if (open_ > bounds_.depth || ++values_ > bounds_.values) failed_ = true;
        return !failed_;
    }
    bool opened() {
        if (!counted()) return false;
        ++open_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
    const JsonBounds& bounds_;
    std::size_t open_ = 0;
    std::size_t values_ = 0;
    bool failed_ = false;
};

}  // namespace

std::optional<json> parseJSON(std::string_view text, const JsonBounds& bounds) {
    if (text.size() > bounds.bytes) return std::nullopt;
    json result;
    BoundedBuilder builder(result, bounds);
    if (!json::sax_parse(text.begin(), text.end(), &builder) || !builder.read()) return std::nullopt;
    return result;
}

}  // namespace tolvar
