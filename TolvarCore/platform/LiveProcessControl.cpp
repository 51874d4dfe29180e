#include "platform/LiveProcessControl.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/Priority.hpp"
#include "platform/ProcFS.hpp"

namespace tolvar {
namespace {

constexpr int backgroundNice = 19;

const char* const restoreUnavailable =
    "Tolvar can't put a slowed program back to its normal priority without the CAP_SYS_NICE capability, so it "
    "slows nothing. To allow it: sudo setcap cap_sys_nice=ep on the tolvar binary.";

bool ended(const procfs::Stat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

std::optional<std::uint64_t> startSeconds(const procfs::Stat& stat) {
    auto boot = procfs::bootTime();
    long ticks = procfs::clockTicksPerSecond();
    if (!boot || ticks <= 0) return std::nullopt;
    return *boot + stat.starttime / static_cast<std::uint64_t>(ticks);
}

// The checks that need nothing read: pid ≤ 1 would reach init (or every process, for kill).
std::optional<Outcome> refusedPid(pid_t pid) {
    if (pid <= 1) return Outcome::failure("it is not a program Tolvar acts on");
    if (pid == getpid()) return Outcome::failure("it is Tolvar itself");
    return std::nullopt;
}

// Still the same process: the pid is there, not ended, with the same start.
Outcome sameProcess(const ProcessRef& process, std::optional<procfs::Stat>* statOut = nullptr) {
    if (auto refused = refusedPid(process.pid)) return *refused;
    auto stat = procfs::readStat(process.pid);
    if (!stat || ended(*stat)) return Outcome::failure("it has ended");
    auto start = startSeconds(*stat);
    if (!start) return Outcome::failure("it has ended");
    if (*start != process.start) return Outcome::failure("it has ended and another program has its process id now");
    if (statOut) *statOut = std::move(stat);
    return Outcome::success();
}

// The value to give back: a "none" class carries no level (the kernel refuses one).
int restorableIo(int value) { return priority::ioClassOf(value) == priority::ioClassNone ? 0 : value; }

std::optional<EarlierPriority> readPriority(pid_t tid) {
    auto nice = priority::niceOf(tid);
    auto io = priority::ioPriorityOf(tid);
    if (!nice || !io) return std::nullopt;
    return EarlierPriority{*nice, *io};
}

bool inBackground(const EarlierPriority& p) {
    return p.nice == backgroundNice && priority::ioClassOf(p.io) == priority::ioClassIdle;
}

// Whether this helper could raise the thread back to `earlier` once it has been slowed.
bool couldRestore(pid_t pid, const EarlierPriority& earlier) {
    if (earlier.nice < backgroundNice && !priority::hasCapSysNice()) {
        auto limit = priority::niceLimitOf(pid);
        if (!limit || *limit < static_cast<std::uint64_t>(20 - earlier.nice)) return false;
    }
    if (priority::ioClassOf(earlier.io) == priority::ioClassRealtime && !priority::hasCapSysAdmin() &&
        !priority::hasCapSysNice())
        return false;
    return true;
}

// What a record of an earlier run may give back: no more than any user's program may have
// without rights, the normal priority at best (no negative nice value, no real-time I/O class).
// The record is outside input: a value written into it never lifts a program above that.
EarlierPriority withinUserRights(EarlierPriority p) {
    p.nice = std::clamp(p.nice, 0, backgroundNice);
    const int ioClass = priority::ioClassOf(p.io);
    if (ioClass != priority::ioClassBestEffort && ioClass != priority::ioClassIdle)
        p.io = 0;
    else
        p.io = priority::ioValue(ioClass, std::clamp(priority::ioLevelOf(p.io), 0, 7));
    return p;
}

bool apply(pid_t tid, const EarlierPriority& to) {
    bool ok = true;
    auto nice = priority::niceOf(tid);
    if (!nice || *nice != to.nice) ok = priority::setNice(tid, to.nice) && ok;
    ok = priority::setIoPriority(tid, restorableIo(to.io)) && ok;
    return ok;
}

std::string signalFailure(int err) {
    if (err == ESRCH) return "it has ended";
    if (err == EPERM) return "the system didn't let Tolvar signal it";
    return std::string("the signal failed: ") + std::strerror(err);
}

}  // namespace

std::optional<ProcessRef> LiveProcessControl::identify(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = procfs::readStat(pid);
    if (!stat || ended(*stat)) return std::nullopt;
    auto start = startSeconds(*stat);
    if (!start) return std::nullopt;
    return ProcessRef{pid, *start};
}

Outcome LiveProcessControl::check(const ProcessRef& process) {
    if (auto same = sameProcess(process); !same) return same;
    auto uid = procfs::readUid(process.pid);
    if (!uid) return Outcome::failure("it has ended");
    // The right to renice everything (root, CAP_SYS_NICE) is no licence to slow other people's work.
    if (*uid != getuid()) return Outcome::failure("it belongs to another user");
    return Outcome::success();
}

Outcome LiveProcessControl::mayRestore() {
    std::lock_guard guard(lock_);
    if (!canRestore_) {
        // Probed once: a nice value may only be lowered again with CAP_SYS_NICE or a nice limit
        // that reaches 0.
        auto limit = priority::ownNiceLimit();
        canRestore_ = priority::hasCapSysNice() || (limit && *limit >= 20);
    }
    return *canRestore_ ? Outcome::success() : Outcome::failure(restoreUnavailable);
}

Outcome LiveProcessControl::setBackground(const ProcessRef& process, bool on) {
    return on ? slow(process) : restore(process);
}

Outcome LiveProcessControl::slow(const ProcessRef& process) {
    if (auto allowed = check(process); !allowed) return allowed;
    const pid_t pid = process.pid;
    auto tids = procfs::threadIds(pid);
    if (std::find(tids.begin(), tids.end(), pid) == tids.end()) return Outcome::failure("it has ended");

    std::lock_guard guard(lock_);
    auto known = slowed_.find(pid);
    if (known != slowed_.end() && known->second.process != process) {
        slowed_.erase(known);  // an earlier process under this pid
        known = slowed_.end();
    }
    SlowedProcess record = known != slowed_.end() ? known->second : SlowedProcess{process, {}, {}};

    std::map<pid_t, EarlierPriority> fresh;
    for (pid_t tid : tids) {
        if (record.threads.count(tid)) continue;  // already slowed: its first values stay
        auto earlier = readPriority(tid);
        if (!earlier) {
            if (tid == pid) return Outcome::failure("it has ended");
            continue;  // the thread ended meanwhile
        }
        // Never slow what cannot be put back.
        if (!couldRestore(pid, *earlier))
            return Outcome::failure("Tolvar couldn't give it its priority back afterwards, so it was left as it is");
        fresh.emplace(tid, *earlier);
    }
    if (known == slowed_.end()) {
        auto main = fresh.find(pid);
        if (main == fresh.end()) return Outcome::failure("it has ended");
        record.main = main->second;
    }

    const EarlierPriority lowest{backgroundNice, priority::ioValue(priority::ioClassIdle, 0)};
    std::vector<pid_t> changed;
    bool mainOK = true;
    for (const auto& [tid, earlier] : fresh) {
        if (priority::setNice(tid, lowest.nice) && priority::setIoPriority(tid, lowest.io)) {
            changed.push_back(tid);
        } else {
            // A half change is undone at once; a thread that ended simply does not count.
            apply(tid, earlier);
            if (tid == pid) mainOK = false;
        }
    }
    if (!mainOK) {
        for (pid_t tid : changed) apply(tid, fresh[tid]);
        return Outcome::failure("the system didn't let Tolvar lower its priority");
    }
    for (pid_t tid : changed) record.threads.emplace(tid, fresh[tid]);
    slowed_[pid] = std::move(record);
    return Outcome::success();
}

Outcome LiveProcessControl::restore(const ProcessRef& process) {
    std::lock_guard guard(lock_);
    auto known = slowed_.find(process.pid);
    // Only what Tolvar slowed goes back: a program someone else niced stays as they left it.
    if (known == slowed_.end() || known->second.process != process)
        return Outcome::failure("Tolvar didn't slow it down");
    // Its owner is not asked again: giving back what was taken is always right.
    if (auto same = sameProcess(process); !same) {
        slowed_.erase(known);
        return same;
    }
    bool mainOK = true;
    for (pid_t tid : procfs::threadIds(process.pid)) {
        auto earlier = known->second.threads.find(tid);
        // Threads started while slowed go back to what the program's own thread had.
        const EarlierPriority& to = earlier != known->second.threads.end() ? earlier->second : known->second.main;
        bool ok = apply(tid, to);
        if (tid == process.pid) mainOK = ok;
    }
    if (!mainOK) return Outcome::failure("the system didn't let Tolvar raise its priority again");
    slowed_.erase(known);
    return Outcome::success();
}

std::vector<SlowedProcess> LiveProcessControl::slowed() {
    std::lock_guard guard(lock_);
    std::vector<SlowedProcess> list;
    list.reserve(slowed_.size());
    for (const auto& [pid, record] : slowed_) list.push_back(record);
    return list;
}

void LiveProcessControl::adopt(const std::vector<SlowedProcess>& earlier) {
    for (const auto& record : earlier) {
        // Only the user's own program, still the same process and still where Tolvar puts what
        // it slows; anything else was changed since, by someone else, and is left as it is.
        if (!check(record.process) || !isBackground(record.process.pid)) continue;
        SlowedProcess taken{record.process, withinUserRights(record.main), {}};
        for (const auto& [tid, priority] : record.threads) taken.threads.emplace(tid, withinUserRights(priority));
        std::lock_guard guard(lock_);
        slowed_.try_emplace(taken.process.pid, std::move(taken));
    }
}

Outcome LiveProcessControl::send(const ProcessRef& process, int signal) {
    if (auto refused = refusedPid(process.pid)) return *refused;
    // The descriptor holds the process the pid names now; checked after it is open, a signal
    // through it can reach nothing else.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0 && errno != ENOSYS) return Outcome::failure(signalFailure(errno));
    Outcome allowed = check(process);
    if (!allowed) {
        if (fd >= 0) ::close(fd);
        return allowed;
    }
    long sent = fd >= 0 ? syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) : ::kill(process.pid, signal);
    int err = errno;
    if (fd >= 0) ::close(fd);
    return sent == 0 ? Outcome::success() : Outcome::failure(signalFailure(err));
}

Outcome LiveProcessControl::terminate(const ProcessRef& process) { return send(process, SIGTERM); }

Outcome LiveProcessControl::kill(const ProcessRef& process) { return send(process, SIGKILL); }

Outcome LiveProcessControl::signalGroup(pid_t group, const std::vector<ProcessRef>& members, int signal) {
    if (group <= 1) return Outcome::failure("it is not a process group Tolvar signals");
    if (group == getpgrp()) return Outcome::failure("it is Tolvar's own process group");
    // The group's members now, each checked: one that was not named (started since, or another
    // program under a reused pid) keeps the whole group from being signalled.
    const std::set<ProcessRef> named(members.begin(), members.end());
    bool any = false;
    for (pid_t pid : procfs::listPids()) {
        auto stat = procfs::readStat(pid);
        if (!stat || stat->pgrp != group || ended(*stat)) continue;
        auto start = startSeconds(*stat);
        if (!start) continue;
        ProcessRef member{pid, *start};
        if (!named.count(member))
            return Outcome::failure("its process group now holds another program (pid " + std::to_string(pid) + ")");
        if (auto allowed = check(member); !allowed) return allowed;
        any = true;
    }
    if (!any) return Outcome::failure("it has ended");
    if (::killpg(group, signal) != 0) return Outcome::failure(signalFailure(errno));
    return Outcome::success();
}

bool isBackground(pid_t pid) {
    if (pid <= 0) return false;
    auto now = readPriority(pid);
    return now && inBackground(*now);
}

bool leaveBackgroundOwn() {
    const pid_t self = getpid();
    for (pid_t tid : procfs::threadIds(self)) {
        auto now = readPriority(tid);
        if (now && inBackground(*now)) apply(tid, EarlierPriority{0, 0});
    }
    return !isBackground(self);
}

}  // namespace tolvar
