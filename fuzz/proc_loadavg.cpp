// /proc/loadavg: the tasks alive and the pid handed out last; and what two such marks bound.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto tasks = procfs::parseLoadavgTasks(text);
    if (!tasks) return 0;
    // The mark read with a limit and a count of starts taken from the same text, against one
    // a little earlier: the ranges stay inside the limit, ascending, and within the budget.
    const std::size_t budget = 4096;
    PidMark after{tasks->last, tasks->tasks, tasks->tasks * 3, static_cast<pid_t>(1 + tasks->last % 5'000'000)};
    PidMark before{static_cast<pid_t>(tasks->last / 2), tasks->tasks / 2, tasks->tasks, after.pidMax};
    if (auto ranges = procfs::pidsHandedOut(before, after, budget)) {
        std::size_t count = 0;
        pid_t previous = 0;
        for (const PidRange& r : *ranges) {
            fuzz::check(r.first >= 1 && r.first <= r.last && r.last < after.pidMax && r.first > previous,
                        "ranges inside the limit, ascending");
            count += static_cast<std::size_t>(r.last - r.first + 1);
            previous = r.last;
        }
        fuzz::check(count <= budget, "no more pids than the budget");
    }
    return 0;
}
