/*
 * Plays process control from tables the test fills in, sending no real signal. Slowing, ending and
 * group acts are written to the list first and judged afterwards, mostly through check(), which
 * relies on identify(). Allowed signals go to the test's callback, if it set one, while slowing
 * keeps its own map by pid.
 */
#include "RecordingProcessControl.hpp"

#include <signal.h>

#include <algorithm>

namespace tolvar::test {

std::vector<pid_t> RecordingProcessControl::pidsOf(Act::Kind kind) const {
    std::vector<pid_t> pids;
    for (const auto& act : acts)
        if (act.kind == kind) pids.push_back(act.process.pid);
    return pids;
}

// The order matters: a pid marked as gone has no process even when it also has a start listed.
std::optional<ProcessRef> RecordingProcessControl::identify(pid_t pid) {
    if (pid <= 0 || gone.count(pid)) return std::nullopt;
    auto start = starts.find(pid);
    if (knownOnly && start == starts.end()) return std::nullopt;
    return ProcessRef{pid, start != starts.end() ? start->second : 1000};
}

Outcome RecordingProcessControl::check(const ProcessRef& process) {
    if (auto reason = refuse.find(process.pid); reason != refuse.end()) return Outcome::failure(reason->second);
    // Compares pid and start, so a reused pid counts as ended: a process noted as pid 50, start
    // 1000 is refused once the table says 50 started at 2000.
    if (identify(process.pid) != process) return Outcome::failure("it has ended");
    return Outcome::success();
}

Outcome RecordingProcessControl::mayRestore() {
    return cannotRestore ? Outcome::failure(*cannotRestore) : Outcome::success();
}

Outcome RecordingProcessControl::setBackground(const ProcessRef& process, bool on) {
    acts.push_back(Act{on ? Act::Kind::backgroundOn : Act::Kind::backgroundOff, process, 0});
    if (!on) {
        auto known = slowed_.find(process.pid);
        // The start must match too, so a record for an earlier holder of the pid does not allow an
        // act on the present one.
        if (known == slowed_.end() || known->second.process != process)
            return Outcome::failure("Tolvar didn't slow it down");
        Outcome allowed = check(process);
        // The record goes even when check() refuses, for instance because the process has ended; a
        // second try then fails as not slowed.
        slowed_.erase(known);
        return allowed;
    }
    if (Outcome allowed = check(process); !allowed) return allowed;
    if (cannotRestore) return Outcome::failure(*cannotRestore);
    // Slowing the same process twice keeps the first record.
    slowed_.try_emplace(process.pid, SlowedProcess{process, {}, {}});
    return Outcome::success();
}

std::vector<SlowedProcess> RecordingProcessControl::slowed() {
    std::vector<SlowedProcess> list;
    for (const auto& [pid, record] : slowed_) list.push_back(record);
    return list;
}

void RecordingProcessControl::adopt(const std::vector<SlowedProcess>& earlier) {
    // A pid already in the map keeps its present record; the earlier one is dropped.
    for (const auto& record : earlier) slowed_.try_emplace(record.process.pid, record);
}

Outcome RecordingProcessControl::signalled(const Act& act) {
    acts.push_back(act);
    Outcome allowed = check(act.process);
    if (allowed && obey) obey(act);
    return allowed;
}

Outcome RecordingProcessControl::terminate(const ProcessRef& process) {
    return signalled(Act{Act::Kind::terminate, process, SIGTERM});
}

Outcome RecordingProcessControl::kill(const ProcessRef& process) {
    return signalled(Act{Act::Kind::kill, process, SIGKILL});
}

// The tests run from cheap to specific: the group id, then each expected member, then who is in
// the group now. One refusal stops the whole act, and the callback is not called.
Outcome RecordingProcessControl::signalGroup(pid_t group, const std::vector<ProcessRef>& members, int signal) {
    acts.push_back(Act{Act::Kind::signalGroup, ProcessRef{group, 0}, signal});
    if (group <= 1) return Outcome::failure("it is not a process group Tolvar signals");
    for (const auto& member : members)
        if (Outcome allowed = check(member); !allowed) return allowed;
    if (groupMembers) {
        auto now = groupMembers(group);
        if (now.empty()) return Outcome::failure("it has ended");
        // Members may have left but none may have joined: with 10 and 11 expected, a group of just
        // 10 passes, while 10 and 12 is refused.
        for (const auto& member : now)
            if (std::find(members.begin(), members.end(), member) == members.end())
                return Outcome::failure("its process group now holds another program (pid " +
                                        std::to_string(member.pid) + ")");
    }
    if (obey) obey(acts.back());
    return Outcome::success();
}

}  // namespace tolvar::test
