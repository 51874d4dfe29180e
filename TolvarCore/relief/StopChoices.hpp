#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

// The choices of a stop the person asked for (work chosen in Free memory now), apart from the
// signals: which processes are asked, what the stop is called, and who goes one by one when
// a process group is no longer what the plan saw.
struct StopChoices {
    struct Work {
        std::vector<std::int32_t> pids;  // the chosen ones that may be stopped, in order
        std::vector<std::string> names;  // their distinct names, in order of first appearance
        bool operator==(const Work&) const = default;
    };
    static Work work(const std::vector<std::int32_t>& chosen, const std::function<bool(std::int32_t)>& untouchable,
                     const std::function<std::string(std::int32_t)>& nameOf);
    // "node, vite in my-app": the first four names, and the project folder when known.
    static std::string workText(const std::vector<std::string>& names, const std::optional<std::string>& folder);

    // A group that changed since the plan: its planned processes go one by one, those named by
    // the person and, of the others, none that leads a session.
    static std::vector<std::int32_t> oneByOne(const std::vector<std::int32_t>& planned,
                                              const std::vector<std::int32_t>& chosen,
                                              const std::function<bool(std::int32_t)>& leadsSession);
};

}  // namespace tolvar
