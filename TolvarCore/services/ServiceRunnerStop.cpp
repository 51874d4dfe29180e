// The runner's operations that end or replace a service's process: stop, restart, taking it
// off watch, configuration changes, and the bookkeeping of stopped trees still ending.
#include <signal.h>

#include <algorithm>
#include <set>

#include "platform/dispatch/SerialQueue.hpp"
#include "services/ServiceRunner.hpp"

namespace tolvar {

using Identity = ProcessRef;

namespace {

bool holds(const std::vector<Identity>& list, std::int32_t pid) {
    return std::any_of(list.begin(), list.end(), [&](const Identity& p) { return p.pid == pid; });
}

// The processes of a stopped tree that are still there after the grace period get SIGKILL.
// The group goes whole only while it is certainly still the service's: its leader is the same
// process, or every member of it now was part of the tree.
void killSurvivors(const ServiceMachine& processes, const std::vector<Identity>& tree, std::int32_t group) {
    if (group > 1) {
        auto members = processes.groupMembers(group);
        bool leaderSame = std::any_of(tree.begin(), tree.end(), [&](const Identity& p) {
            return p.pid == group && processes.alive(p.pid) && processes.startOf(p.pid) == p.start;
        });
        bool allKnown = std::all_of(members.begin(), members.end(), [&](const Identity& m) {
            return std::find(tree.begin(), tree.end(), m) != tree.end();
        });
        if (leaderSame || allKnown) {
            // The leader goes first, so it starts nothing more; what it started just before is
            // met by the next listing (a few rounds at most: only processes started in between).
            if (leaderSame)
                for (const auto& m : members)
                    if (m.pid == group) (void)processes.signal(m, SIGKILL);
            for (int round = 0; round < 3 && !members.empty(); ++round) {
                for (const auto& m : members)
                    if (m.pid != group) (void)processes.signal(m, SIGKILL);
                if (!leaderSame) break;
                members = processes.groupMembers(group);
                std::erase_if(members, [&](const Identity& m) { return m.pid == group; });
            }
        }
    }
    for (const auto& p : tree)
        if (processes.alive(p.pid)) (void)processes.signal(p, SIGKILL);
}

}  // namespace

std::vector<Identity> ServiceRunner::treeOf(const Identity& root, bool ownGroup) {
    std::vector<Identity> tree{root};
    // A process the helper started leads a group of its own: the whole group belongs to the
    // service, and so does whatever it started into another group.
    if (ownGroup && machine_.groupOf(root.pid) == root.pid)
        for (const auto& member : machine_.groupMembers(root.pid))
            if (!holds(tree, member.pid)) tree.push_back(member);
    for (std::int32_t pid : machine_.descendants(root.pid))
        if (auto start = machine_.startOf(pid); start && !holds(tree, pid)) tree.push_back({pid, *start});
    return tree;
}

void ServiceRunner::terminate(const std::vector<Identity>& tree, std::int32_t group, int signal) {
    std::set<std::int32_t> reached;
    if (group > 1 && machine_.control->signalGroup(group, tree, signal).ok())
        for (const auto& member : machine_.groupMembers(group)) reached.insert(member.pid);
    for (const auto& p : tree)
        if (!reached.count(p.pid)) (void)machine_.signal(p, signal);
}

void ServiceRunner::watchLeaving(const std::vector<Identity>& tree) {
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    for (const auto& p : tree) {
        if (holds(leaving_, p.pid)) continue;
        leaving_.push_back(p);
        auto watch = processes_.watchExit(p.pid, [weak, pid = p.pid] {
            if (auto runner = weak.lock()) runner->leavingEnded(pid);
        });
        // Already gone: the watch goes at once; the pid stays until the next prune.
        if (machine_.alive(p.pid)) leavingWatch_[p.pid] = std::move(watch);
    }
}

void ServiceRunner::leavingEnded(std::int32_t pid) {
    auto it = leavingWatch_.find(pid);
    if (it == leavingWatch_.end()) return;
    releaseLater(std::move(it->second));
    leavingWatch_.erase(it);
    // Nothing of the service lives any more: who waits for it to be gone may start.
    if (!pruneLeaving()) changed();
}

bool ServiceRunner::pruneLeaving() {
    std::erase_if(leaving_,
                  [&](const Identity& p) { return !machine_.alive(p.pid) || machine_.startOf(p.pid) != p.start; });
    return isRunning() || !leaving_.empty();
}

std::optional<std::pair<Identity, bool>> ServiceRunner::giveUpAdopted() {
    if (!adopted_) return std::nullopt;
    const std::int32_t pid = adopted_->pid;
    const bool own = adopted_->own;
    releaseLater(std::move(adopted_->exit));
    adopted_.reset();
    status.adopted.reset();
    auto start = machine_.startOf(pid);
    if (!start) return std::nullopt;
    return std::make_pair(Identity{pid, *start}, own);
}

void ServiceRunner::stop() {
    stopping_ = true;
    nextStart_.reset();
    ++waitToken_;
    status.waitingFor.reset();
    if (isRunning() || status.state != ServiceStatus::State::stopped) stopContainer(nullptr);

    std::vector<Identity> stopped;
    std::int32_t group = 0;
    if (childRuns()) {
        Identity root{process_->process.pid, machine_.startOf(process_->process.pid).value_or(0)};
        auto tree = treeOf(root, true);
        watchLeaving(tree);
        terminate(tree, root.pid, SIGTERM);
        stopped = tree;
        group = root.pid;
    }
    process_.reset();  // its end, when it comes, is not an end to repair
    if (auto given = giveUpAdopted()) {
        // A copy started outside is only asked to end as a process tree; one an earlier helper
        // started leads its own group.
        const auto& [process, own] = *given;
        auto tree = treeOf(process, own);
        watchLeaving(tree);
        terminate(tree, own ? process.pid : 0, SIGTERM);
        stopped.insert(stopped.end(), tree.begin(), tree.end());
        if (own) group = process.pid;
    }
    if (!stopped.empty()) {
        // What ignores SIGTERM is killed once the grace period is over, even when the runner
        // is gone by then (a service removed from the configuration).
        queue_.after(grace, [machine = machine_, stopped, group] { killSurvivors(machine, stopped, group); });
    }
    status.state = ServiceStatus::State::stopped;
    status.pid.reset();
    changed();
}

void ServiceRunner::restart() {
    // Ends the tree, waiting on this queue up to the grace period for its main process; what is
    // still there then gets SIGKILL at once, the rest of the tree after another grace period.
    auto end = [this](const Identity& root, bool ownGroup) {
        auto tree = treeOf(root, ownGroup);
        std::int32_t group = ownGroup ? root.pid : 0;
        terminate(tree, group, SIGTERM);
        if (!processes_.waitEnded(root.pid, grace)) {
            killSurvivors(machine_, tree, group);
            return;
        }
        queue_.after(grace, [machine = machine_, tree, group] { killSurvivors(machine, tree, group); });
    };
    if (childRuns()) {
        Identity root{process_->process.pid, machine_.startOf(process_->process.pid).value_or(0)};
        process_.reset();  // its end is not an end to repair
        end(root, true);
    }
    process_.reset();
    if (auto given = giveUpAdopted()) end(given->first, given->second);
    failures_ = 0;
    nextStart_.reset();
    say(Level::info, "Restarting " + service_.name);
    if (service_.container.empty()) {
        start(false);
        return;
    }
    stopping_ = true;
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    stopContainer([weak] {
        auto runner = weak.lock();
        if (!runner) return;
        runner->stopping_ = false;
        runner->start(false);
    });
}

void ServiceRunner::takeOffWatch() {
    const bool wasRunning = isRunning();
    stopping_ = true;
    nextStart_.reset();
    ++waitToken_;
    status.waitingFor.reset();
    std::optional<Identity> noted;
    if (process_) {
        if (childRuns()) noted = Identity{process_->process.pid, machine_.startOf(process_->process.pid).value_or(0)};
    } else if (adopted_ && adopted_->own) {
        if (auto start = machine_.startOf(adopted_->pid)) noted = Identity{adopted_->pid, *start};
    }
    if (adopted_) releaseLater(std::move(adopted_->exit));
    adopted_.reset();
    process_.reset();
    // The process of a container service is the client attached to the container; killing it
    // detaches the client and leaves the container running. A copy started outside is never touched.
    if (noted && !service_.container.empty()) (void)machine_.signal(*noted, SIGKILL);
    if (wasRunning)
        say(Level::info,
            service_.name + " taken off watch; it keeps running, and Tolvar no longer starts it again or at login");
    else
        say(Level::info, service_.name + " taken off watch (it wasn't running); Tolvar no longer starts it");
}

void ServiceRunner::update(const Service& fresh) {
    auto isExecutable = [this](const std::string& path) { return processes_.isExecutable(path); };
    bool runsChanged = fresh.launch(isExecutable) != service_.launch(isExecutable) ||
                       fresh.directory != service_.directory || fresh.environment != service_.environment;
    service_ = fresh;
    status.name = fresh.name;
    status.enabled = fresh.enabled;
    if (!fresh.enabled) {
        stop();
    } else if (runsChanged) {
        restart();
    } else if (!isRunning()) {
        failures_ = 0;
        nextStart_.reset();
        start(true);
    }
}

void ServiceRunner::stopContainer(std::function<void()> then) {
    if (service_.container.empty()) {
        if (then) queue_.async(std::move(then));
        return;
    }
    processes_.stopContainer(service_.container, std::move(then));
}

}  // namespace tolvar
