#include "sessions/Leftover.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const Leftover& l) {
    j = json{{"pid", l.pid},   {"name", l.name},           {"gb", l.gb},
             {"session", l.session}, {"busy", l.busy}, {"sessionEnded", l.sessionEnded},
             {"idleEnough", l.idleEnough}};
    putOpt(j, "stopsInSeconds", l.stopsInSeconds);
}

void from_json(const json& j, Leftover& l) {
    ObjectReader f(j);
    Leftover r;
    f("pid", r.pid);
    f("name", r.name);
    f("gb", r.gb);
    f("session", r.session);
    f.opt("stopsInSeconds", r.stopsInSeconds);
    r.busy = false;
    f.orKeep("busy", r.busy);
    r.sessionEnded = r.stopsInSeconds.has_value();
    f.orKeep("sessionEnded", r.sessionEnded);
    r.idleEnough = false;
    f.orKeep("idleEnough", r.idleEnough);
    l = std::move(r);
}

}  // namespace tolvar
