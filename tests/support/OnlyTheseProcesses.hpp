#pragma once
#include <sys/types.h>

#include <optional>
#include <vector>

#include "sampling/LiveProcessSource.hpp"

namespace tolvar::test {

// The live process table narrowed to the processes a test started, so that a helper made on it
// sees, and can act on, nothing else of this machine. Every pass lists exactly these: the live
// table's shortcut of adding the pids the kernel handed out since the last pass is off, since it
// would bring in every program started meanwhile, another test's children among them.
class OnlyTheseProcesses : public LiveProcessSource {
public:
    std::vector<pid_t> only;
    std::vector<pid_t> pids() override { return only; }
    std::optional<PidMark> pidMark() override { return std::nullopt; }
    std::optional<std::vector<pid_t>> processesBetween(const PidMark&, const PidMark&, std::size_t) override {
        return std::nullopt;
    }
};

}  // namespace tolvar::test
