#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"

namespace tolvar {

// One line of the event log.
struct Event {
    enum class Level { info, warning, alert };

    Date at;
    Level level = Level::info;
    std::string text;  // whole sentences

    // Time, level and text joined with "|": "100.0|alert|abc". Identifies the event in lists.
    std::string id() const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("level", s.level);
        f("text", s.text);
    }

    bool operator==(const Event&) const = default;
};

TOLVAR_ENUM_DECL(Event::Level);

void to_json(nlohmann::json& j, const Event& e);
void from_json(const nlohmann::json& j, Event& e);

}  // namespace tolvar
