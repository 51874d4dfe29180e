/*
 * Splits chosen pids into process groups to signal whole and pids to signal singly, and guards the
 * group signal itself. stopPlan only decides; GroupSignal::send later takes a fresh look at the
 * group, has check compare it with the planned members, and calls the act only when check
 * succeeds. through supplies an act that hands the signal to a ProcessControl.
 */
#include "relief/StopPlan.hpp"

#include <map>
#include <set>

#include "foundation/Text.hpp"

namespace tolvar {

StopPlan stopPlan(const std::vector<std::int32_t>& pids,
                  const std::function<std::optional<std::int32_t>(std::int32_t)>& groupOf,
                  const std::function<std::vector<std::int32_t>(std::int32_t)>& members,
                  const std::function<bool(std::int32_t)>& unsafe) {
    StopPlan plan;
    std::map<std::int32_t, bool> wholeSafe;
    std::set<std::int32_t> listed;
    for (auto pid : pids) {
        auto group = groupOf(pid);
        if (!group || *group < 2) {
            plan.singles.push_back(pid);
            continue;
        }
        auto known = wholeSafe.find(*group);
        if (known == wholeSafe.end()) {
            auto all = members(*group);
            // A group with no members counts as not safe, so its pid goes to singles.
            bool safe = !all.empty();
            for (auto member : all)
                if (safe && unsafe(member)) safe = false;
            known = wholeSafe.emplace(*group, safe).first;
        }
        // If pids 10 and 11 share the safe group 10 and pid 12 has no group, groups becomes {10}
        // and singles {12}.
        if (!known->second)
            plan.singles.push_back(pid);
        else if (listed.insert(*group).second)
            plan.groups.push_back(*group);
    }
    return plan;
}

namespace {

// Comparing sets makes check independent of the order in which the members are listed.
std::set<ProcessRef> identities(const std::vector<GroupMember>& members) {
    std::set<ProcessRef> out;
    for (const auto& m : members) out.insert(m.process);
    return out;
}

}  // namespace

Outcome GroupSignal::check(std::int32_t group, const std::vector<GroupMember>& planned,
                           const std::vector<GroupMember>& now, const Self& self) {
    auto refuse = [&](std::string_view why) {
        return Outcome::failure(format("Won't signal process group %d as a whole: %@", group, why));
    };
    // kill(0) and kill(-1) would reach the helper's own group or every process there is.
    if (group <= 1) return refuse("it is not a group of one program");
    if (group == self.group) return refuse("it is Tolvar's own");
    if (planned.empty() || now.empty()) return refuse("it has no processes left");
    // One process that joined or left is enough to refuse, and so is a planned pid now held by a
    // process with another start.
    if (identities(planned) != identities(now)) return refuse("its processes changed since it was looked at");
    for (const auto& m : now) {
        if (m.uid != self.uid) return refuse(format("process %d belongs to another user", m.process.pid));
        if (m.session) return refuse(format("process %d is a session process", m.process.pid));
    }
    return Outcome::success();
}

Outcome GroupSignal::send(std::int32_t group, int signal, const std::vector<GroupMember>& planned, const Look& look,
                          const Act& act, const Self& self) {
    // No look at all for ids that are never signalled.
    if (group <= 1 || group == self.group) return check(group, planned, {}, self);
    auto now = look(group);
    auto verdict = check(group, planned, now, self);
    if (!verdict) return verdict;
    // act gets the fresh list that check has just accepted, not the planned one.
    return act(group, signal, now);
}

GroupSignal::Act GroupSignal::through(ProcessControl& control) {
    // The lambda holds control by reference, so control must outlive the returned Act.
    return [&control](std::int32_t group, int signal, const std::vector<GroupMember>& members) {
        std::vector<ProcessRef> refs;
        for (const auto& m : members) refs.push_back(m.process);
        return control.signalGroup(group, refs, signal);
    };
}

}  // namespace tolvar
