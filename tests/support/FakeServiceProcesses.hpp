#pragma once
// Plays the processes of the user's services for runner and helper tests: launches get new
// pids, ends are delivered on the given queue, and every signal is recorded and obeyed (a
// process can be told to ignore SIGTERM). The processes it plays are rows of its process table
// (`table`, read like any process table), and signals reach them through its recording process
// control (`control`). Nothing real is started or signalled.
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeSources.hpp"
#include "RecordingProcessControl.hpp"
#include "platform/dispatch/DispatchClock.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "services/ServiceMachine.hpp"
#include "services/ServiceProcesses.hpp"

namespace tolvar::test {

class FakeServiceProcesses : public ServiceProcesses, public std::enable_shared_from_this<FakeServiceProcesses> {
public:
    struct Proc {
        std::int32_t pid = 0;
        std::uint64_t start = 0;
        bool alive = true;
        bool ignoresTerm = false;
        std::function<void(Termination)> onExit;  // launched ones
    };
    struct Sent {
        std::int32_t pid;  // the group id for a group signal
        int signal;
        bool group = false;
        bool operator==(const Sent&) const = default;
    };

    FakeServiceProcesses(SerialQueue& queue, std::shared_ptr<ManualClock> clock) : queue_(queue), clock_(clock) {
        table->self = 100;
        control->knownOnly = true;
        control->groupMembers = [this](pid_t group) { return members(group); };
        control->obey = [this](const RecordingProcessControl::Act& act) { obey(act); };
    }
    ~FakeServiceProcesses() override {
        control->groupMembers = nullptr;
        control->obey = nullptr;
    }

    // ---- the process table and the process control the played processes live in ----
    std::shared_ptr<FakeTable> table = std::make_shared<FakeTable>();
    std::shared_ptr<RecordingProcessControl> control = std::make_shared<RecordingProcessControl>();
    // The three seams the services work through, over this fake.
    ServiceMachine machine() { return ServiceMachine{shared_from_this(), table, control}; }

    // ---- what a test sets up and reads ----
    std::vector<Launch> launches;
    std::vector<std::int32_t> launchedPids;
    std::vector<Sent> sent;
    std::vector<std::string> containersStopped;
    std::string failNextLaunch;  // not empty: the next launch fails with this text
    std::string failLaunches;    // not empty: every launch fails with this text
    std::set<std::string> executables;
    bool ignoreTermOnLaunch = false;
    bool holdContainerStops = false;  // a test releases them with finishContainerStops
    std::string shell = "/bin/zsh";

    // The helper's own pid: the parent of what it launches.
    std::int32_t self() const { return table->self; }

    // A process that the fake system runs without the runner having started it.
    std::int32_t add(std::vector<std::string> argv, std::int32_t parent = 1, bool ignoresTerm = false) {
        Proc p;
        p.pid = nextPid_++;
        p.start = 5000 + static_cast<std::uint64_t>(p.pid);
        p.ignoresTerm = ignoresTerm;
        FakeProcess row;
        row.parent = parent;
        row.group = p.pid;
        row.shortName = argv.empty() ? "" : argv.front().substr(argv.front().rfind('/') + 1).substr(0, 15);
        row.name = row.shortName;
        row.commandLine = std::move(argv);
        table->add(p.pid, row);
        control->starts[p.pid] = p.start;
        procs_[p.pid] = p;
        return p.pid;
    }
    // A child the process started (in its group).
    std::int32_t addChild(std::int32_t parent, bool ignoresTerm = false) {
        std::int32_t pid = add({"worker"}, parent, ignoresTerm);
        table->table[pid].group = table->table[parent].group;
        return pid;
    }
    // Another user's process: the control refuses to act on it.
    void belongsToAnother(std::int32_t pid) { control->refuse[pid] = "it belongs to another user"; }
    // The process ends on its own.
    void end(std::int32_t pid, Termination how) {
        auto it = procs_.find(pid);
        if (it == procs_.end() || !it->second.alive) return;
        it->second.alive = false;
        table->remove(pid);
        control->gone.insert(pid);
        if (auto exit = it->second.onExit) queue_.async([exit, how] { exit(how); });
        for (auto& [id, watch] : watches_)
            if (watch.pid == pid && watch.callback) queue_.async(watch.callback);
    }
    void exit(std::int32_t pid, int code) { end(pid, Termination{false, code}); }
    bool isAlive(std::int32_t pid) const {
        auto it = procs_.find(pid);
        return it != procs_.end() && it->second.alive;
    }
    Proc& proc(std::int32_t pid) { return procs_.at(pid); }
    std::int32_t lastPid() const { return launchedPids.empty() ? 0 : launchedPids.back(); }
    // The processes alive now.
    std::vector<std::int32_t> allPids() const {
        std::vector<std::int32_t> out;
        for (const auto& [id, p] : procs_)
            if (p.alive) out.push_back(id);
        return out;
    }
    size_t watching(std::int32_t pid) const {
        return static_cast<size_t>(
            std::count_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.second.pid == pid; }));
    }
    std::vector<Sent> sentTo(std::int32_t pid) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.pid == pid) out.push_back(s);
        return out;
    }
    void finishContainerStops() {
        auto pending = std::move(pendingContainers_);
        pendingContainers_.clear();
        for (auto& done : pending)
            if (done) queue_.async(done);
    }

    // ---- ServiceProcesses ----
    Launched launch(const Launch& launch, std::function<void(Termination)> ended) override {
        launches.push_back(launch);
        if (!failNextLaunch.empty()) {
            std::string why = std::move(failNextLaunch);
            failNextLaunch.clear();
            return Launched{0, why};
        }
        if (!failLaunches.empty()) return Launched{0, failLaunches};
        // The shell runs the command with "exec": the process shows the command's words.
        std::int32_t pid = add({"sleep", "1000"}, self(), ignoreTermOnLaunch);
        procs_[pid].onExit = std::move(ended);
        launchedPids.push_back(pid);
        return Launched{pid, {}};
    }
    class FakeWatch : public Watch {
    public:
        FakeWatch(FakeServiceProcesses& owner, int id) : owner_(owner), id_(id) {}
        ~FakeWatch() override { owner_.watches_.erase(id_); }

    private:
        FakeServiceProcesses& owner_;
        int id_;
    };
    std::unique_ptr<Watch> watchExit(std::int32_t pid, std::function<void()> ended) override {
        int id = nextWatch_++;
        auto shared = std::make_shared<std::function<void()>>(std::move(ended));
        // A cancelled watch never fires, even when its end was already queued.
        std::function<void()> guarded = [this, id, shared] {
            if (watches_.count(id) && *shared) (*shared)();
        };
        watches_[id] = WatchEntry{pid, guarded};
        if (!isAlive(pid)) queue_.async(guarded);
        return std::make_unique<FakeWatch>(*this, id);
    }
    bool waitEnded(std::int32_t pid, double seconds) override {
        if (!isAlive(pid)) return true;
        clock_->advance(seconds);  // the wait takes its whole time
        waited += seconds;
        return !isAlive(pid);
    }
    void stopContainer(const std::string& name, std::function<void()> done) override {
        containersStopped.push_back(name);
        if (holdContainerStops)
            pendingContainers_.push_back(std::move(done));
        else if (done)
            queue_.async(std::move(done));
    }
    bool isExecutable(const std::string& path) override { return executables.count(path) > 0; }
    std::string loginShell() override { return shell; }
    EnvironmentMap environment() override { return {{"HOME", "/home/me"}, {"PATH", "/somewhere"}}; }

    double waited = 0;

private:
    struct WatchEntry {
        std::int32_t pid;
        std::function<void()> callback;
    };
    std::vector<ProcessRef> members(pid_t group) const {
        std::vector<ProcessRef> out;
        for (const auto& [pid, row] : table->table)
            if (row.group == group && isAlive(pid)) out.push_back({pid, procs_.at(pid).start});
        return out;
    }
    void obey(const RecordingProcessControl::Act& act) {
        using Kind = RecordingProcessControl::Act::Kind;
        if (act.kind == Kind::signalGroup) {
            sent.push_back({act.process.pid, act.signal, true});
            for (const auto& m : members(act.process.pid)) deliver(procs_[m.pid], act.signal);
        } else if (act.kind == Kind::terminate || act.kind == Kind::kill) {
            sent.push_back({act.process.pid, act.signal, false});
            deliver(procs_[act.process.pid], act.signal);
        }
    }
    void deliver(Proc& p, int sig) {
        if (sig == SIGKILL || (sig == SIGTERM && !p.ignoresTerm)) end(p.pid, Termination{true, sig});
    }

    SerialQueue& queue_;
    std::shared_ptr<ManualClock> clock_;
    std::map<std::int32_t, Proc> procs_;
    std::map<int, WatchEntry> watches_;
    std::vector<std::function<void()>> pendingContainers_;
    std::int32_t nextPid_ = 1000;
    int nextWatch_ = 1;
};

}  // namespace tolvar::test
