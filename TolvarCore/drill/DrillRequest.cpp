/*
 * Turns a drill request into JSON text and back, with the header's field list driving both
 * directions. Encoding writes the fields in their listed order. Decoding checks the byte size,
 * parses within the bounds, then reads the fields; each stage turns its failure into a reason and
 * an empty result, so a field that is missing or of the wrong type never reaches the caller as an
 * exception.
 */
#include "drill/DrillRequest.hpp"

#include "foundation/JsonBounds.hpp"
#include "foundation/Paths.hpp"

namespace tolvar {

DrillRequest::DrillRequest(Date since_, std::vector<ChangeTable::Entry> candidates_)
    : since(since_), candidates(std::move(candidates_)), home(Paths::userHome()), roots(watchedRoots()) {}

std::optional<std::string> DrillRequest::encoded() const {
    nlohmann::ordered_json j;
    writeFields(j, *this);
    return dumpJSON(j);
}

std::optional<DrillRequest> DrillRequest::decoded(std::string_view text) { return decoded(text, nullptr); }

std::optional<DrillRequest> DrillRequest::decoded(std::string_view text, std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<DrillRequest> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    // Checked before parsing, so an oversized text gets its own reason: 8u << 20 allows 8388608
    // bytes.
    if (text.size() > maxBytes) return refuse("the request is longer than " + std::to_string(maxBytes) + " bytes");
    auto j = parseJSON(text, JsonBounds{maxBytes, maxDepth, maxValues});
    if (!j)
        return refuse("the request is not JSON, or nests deeper than " + std::to_string(maxDepth) +
                      " levels or holds more than " + std::to_string(maxValues) + " values");
    try {
        DrillRequest request{};
        // Home and roots come from the text, not from this process; a throw here discards the
        // half-filled request.
        readValue(*j, request);
        return request;
    } catch (const std::exception& e) {  // the decoders' reasons name the key
        return refuse(std::string("the request doesn't read: ") + e.what());
    }
}

void to_json(json& j, const DrillRequest::App& a) { writeFields(j, a); }
void from_json(const json& j, DrillRequest::App& a) { readFields(j, a); }
void to_json(json& j, const DrillRequest::Writer& w) { writeFields(j, w); }
void from_json(const json& j, DrillRequest::Writer& w) { readFields(j, w); }
void to_json(json& j, const DrillRequest& r) { writeFields(j, r); }
void from_json(const json& j, DrillRequest& r) { readFields(j, r); }

}  // namespace tolvar
