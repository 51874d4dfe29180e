/*
 * Names event levels for storage, builds an event's list id, and converts events to and from JSON.
 */
#include "status/Event.hpp"

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(Event::Level, {Event::Level::info, "info"}, {Event::Level::warning, "warning"},
                  {Event::Level::alert, "alert"})

std::string Event::id() const {
    std::string out = shortestDecimal(at.seconds);
    out += '|';
    out += enumText(level);
    out += '|';
    // The text comes last, so a "|" inside it cannot blur the two parts before it.
    out += text;
    return out;
}

void to_json(json& j, const Event& e) { writeFields(j, e); }
void from_json(const json& j, Event& e) { readFields(j, e); }

}  // namespace tolvar
