#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sampling/ProcessScanner.hpp"

namespace tolvar {

// The memory and CPU of each running service: its main process and every process below it.
struct ServiceUsage {
    struct Usage {
        double gb = 0;
        double cpuPercent = 0;
        bool operator==(const Usage&) const = default;
    };
    using Parent = std::function<std::optional<std::int32_t>(std::int32_t)>;

    // roots: service id -> its main process. Only processes with a row count, and a process
    // without a row hides those below it. Every root gets an entry (zero when nothing counted).
    static std::map<std::string, Usage> measure(const std::map<std::string, std::int32_t>& roots,
                                                const std::vector<PassRow>& rows, const Parent& parent);
};

}  // namespace tolvar
