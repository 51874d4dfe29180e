#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// How the whole system names one running program: a snapshot taken when the row was built.
struct Program {
    std::int32_t pid = 0;
    std::string name;                      // display name (programName)
    double gb = 0;                         // memory footprint, GB of 2^30 bytes
    double cpuPercent = 0;                 // per cent of one core; can exceed 100
    std::optional<std::string> startedBy;  // nearest ancestors' names, "a ← b"
    bool isApp = false;

    std::int32_t id() const { return pid; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("pid", s.pid);
        f("name", s.name);
        f("gb", s.gb);
        f("cpuPercent", s.cpuPercent);
        f("startedBy", s.startedBy);
        f("isApp", s.isApp);
    }

    bool operator==(const Program&) const = default;
};

void to_json(nlohmann::json& j, const Program& p);
void from_json(const nlohmann::json& j, Program& p);

std::size_t hashValue(const Program& p);

}  // namespace tolvar

template <>
struct std::hash<tolvar::Program> {
    std::size_t operator()(const tolvar::Program& p) const noexcept { return tolvar::hashValue(p); }
};
