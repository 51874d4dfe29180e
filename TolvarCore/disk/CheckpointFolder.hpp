#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// One app's folder of checkpoints of AI edits, as the disk report carries it.
struct CheckpointFolder {
    std::string id;  // the rule's id, also used to ask for it to be cleared
    std::string app;
    std::string path;
    double gb = 0;
    bool appRunning = false;
    std::optional<std::string> cost;  // what clearing it costs, in the rule's words

    bool operator==(const CheckpointFolder&) const = default;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("app", s.app);
        f("path", s.path);
        f("gb", s.gb);
        f("appRunning", s.appRunning);
        f("cost", s.cost);
    }
};

void to_json(nlohmann::json& j, const CheckpointFolder& folder);
void from_json(const nlohmann::json& j, CheckpointFolder& folder);

}  // namespace tolvar
