#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "sessions/AgentSession.hpp"

namespace tolvar {

// One row of the session archive's "manifest.json".
struct ArchivedSession {
    AgentSession session;        // as it was when archived, with `archived` true
    std::string originalFolder;  // the folder that held its files
    std::string file;            // its archive file's name inside the archive folder

    bool operator==(const ArchivedSession&) const = default;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("session", s.session);
        f("originalFolder", s.originalFolder);
        f("file", s.file);
    }
};

// Every key required.
void to_json(nlohmann::json& j, const ArchivedSession& a);
void from_json(const nlohmann::json& j, ArchivedSession& a);

}  // namespace tolvar
