// The helper's job state as launchctl prints it, and as `systemctl --user show` prints the unit.
#include "FuzzCheck.hpp"
#include "foundation/LaunchdJob.hpp"
#include "foundation/SystemdJob.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    fuzz::check(!(LaunchdJob::running(text) && LaunchdJob::spawnFailed(text)), "launchd: running and failed at once");
    fuzz::check(!(SystemdJob::running(text) && SystemdJob::spawnFailed(text)), "systemd: running and failed at once");
    auto state = SystemdJob::state(text);
    fuzz::check(SystemdJob::running(text) == (state.mainPID && *state.mainPID > 0), "running is a main pid above 0");
    return 0;
}
