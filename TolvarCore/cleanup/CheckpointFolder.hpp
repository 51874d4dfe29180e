#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// An app's folder of checkpoints of AI edits, as the disk report carries it.
struct CheckpointFolder {
    std::string id;  // also what a request to clear it names
    std::string app;
    std::string path;
    double gb = 0;
    bool appRunning = false;
    std::optional<std::string> cost;  // what clearing costs, in the rule's words

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("app", s.app);
        f("path", s.path);
        f("gb", s.gb);
        f("appRunning", s.appRunning);
        f("cost", s.cost);
    }
    bool operator==(const CheckpointFolder&) const = default;
};

void to_json(nlohmann::json& j, const CheckpointFolder& c);
void from_json(const nlohmann::json& j, CheckpointFolder& c);

}  // namespace tolvar
