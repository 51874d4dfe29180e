#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "sessions/AgentSession.hpp"

namespace tolvar {

// One row of the session archive's "manifest.json".
struct ArchivedSession {
    AgentSession session;        // as it was when archived, with `archived` true
    std::string originalFolder;  // the folder that held its files
    std::string file;            // its archive file's name inside the archive folder
    // True while its files are being moved between the folder and the archive: a row still
    // marked after a crash means they may be split between the two, and are put back together.
    std::optional<bool> underWay;

    bool operator==(const ArchivedSession&) const = default;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("session", s.session);
        f("originalFolder", s.originalFolder);
        f("file", s.file);
        f("underWay", s.underWay);
    }
};

// Every key required but "underWay", which only a move in progress writes.
void to_json(nlohmann::json& j, const ArchivedSession& a);
void from_json(const nlohmann::json& j, ArchivedSession& a);

}  // namespace tolvar
