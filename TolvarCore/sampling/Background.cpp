#include "sampling/Background.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Priority.hpp"
#include "platform/ProcFS.hpp"

namespace tolvar {
namespace {

constexpr int backgroundNice = 19;

struct Prior {
    int nice = 0;
    int io = 0;
};

// What each slowed program ran at before, per thread, to be put back exactly.
struct Slowed {
    std::uint64_t startTicks = 0;
    Prior main;
    std::map<pid_t, Prior> threads;
};

std::mutex registryLock;
std::map<pid_t, Slowed>& registry() {
    static std::map<pid_t, Slowed> slowed;
    return slowed;
}

// The value to give back: a "none" class carries no level (the kernel refuses one).
int restorableIo(int value) {
    return priority::ioClassOf(value) == priority::ioClassNone ? 0 : value;
}

std::optional<Prior> readPrior(pid_t tid) {
    auto nice = priority::niceOf(tid);
    auto io = priority::ioPriorityOf(tid);
    if (!nice || !io) return std::nullopt;
    return Prior{*nice, *io};
}

// Whether this helper could raise the thread back to `prior` once it has been slowed.
bool couldRestore(pid_t pid, const Prior& prior) {
    if (prior.nice < backgroundNice && !priority::hasCapSysNice()) {
        auto limit = priority::niceLimitOf(pid);
        if (!limit || *limit < static_cast<std::uint64_t>(20 - prior.nice)) return false;
    }
    if (priority::ioClassOf(prior.io) == priority::ioClassRealtime && !priority::hasCapSysAdmin() &&
        !priority::hasCapSysNice())
        return false;
    return true;
}

bool applyPrior(pid_t tid, const Prior& prior) {
    bool ok = true;
    auto nice = priority::niceOf(tid);
    if (!nice || *nice != prior.nice) ok = priority::setNice(tid, prior.nice) && ok;
    ok = priority::setIoPriority(tid, restorableIo(prior.io)) && ok;
    return ok;
}

bool slow(pid_t pid) {
    auto stat = procfs::readStat(pid);
    if (!stat || stat->state == 'Z') return false;
    auto tids = procfs::threadIds(pid);
    if (std::find(tids.begin(), tids.end(), pid) == tids.end()) return false;

    std::lock_guard lock(registryLock);
    auto& slowed = registry();
    auto known = slowed.find(pid);
    if (known != slowed.end() && known->second.startTicks != stat->starttime) {
        slowed.erase(known);
        known = slowed.end();
    }

    Slowed record;
    if (known != slowed.end()) record = known->second;  // already slowed: keep the first values
    record.startTicks = stat->starttime;

    std::map<pid_t, Prior> fresh;
    for (pid_t tid : tids) {
        if (record.threads.count(tid)) continue;
        auto prior = readPrior(tid);
        if (!prior) {
            if (tid == pid) return false;
            continue;  // the thread ended meanwhile
        }
        if (!couldRestore(pid, *prior)) return false;  // never slow what cannot be put back
        fresh.emplace(tid, *prior);
    }
    if (known == slowed.end()) {
        auto main = fresh.find(pid);
        if (main == fresh.end()) return false;
        record.main = main->second;
    }

    const int idle = priority::ioValue(priority::ioClassIdle, 0);
    std::vector<pid_t> changed;
    bool mainOK = true;
    for (const auto& [tid, prior] : fresh) {
        bool ok = priority::setNice(tid, backgroundNice);
        ok = ok && priority::setIoPriority(tid, idle);
        if (ok) {
            changed.push_back(tid);
        } else {
            // A half change is undone at once; a thread that ended simply does not count.
            applyPrior(tid, prior);
            if (tid == pid) mainOK = false;
        }
    }
    if (!mainOK) {
        for (pid_t tid : changed) applyPrior(tid, fresh[tid]);
        return false;
    }
    for (pid_t tid : changed) record.threads.emplace(tid, fresh[tid]);
    slowed[pid] = std::move(record);
    return true;
}

bool restore(pid_t pid) {
    auto stat = procfs::readStat(pid);
    std::lock_guard lock(registryLock);
    auto& slowed = registry();
    auto known = slowed.find(pid);
    if (!stat) {
        if (known != slowed.end()) slowed.erase(known);
        return false;
    }
    auto tids = procfs::threadIds(pid);
    if (known != slowed.end() && known->second.startTicks == stat->starttime) {
        bool mainOK = true;
        for (pid_t tid : tids) {
            auto prior = known->second.threads.find(tid);
            // Threads started while slowed go back to what the program's main thread had.
            const Prior& to = prior != known->second.threads.end() ? prior->second : known->second.main;
            bool ok = applyPrior(tid, to);
            if (tid == pid) mainOK = ok;
        }
        if (mainOK) slowed.erase(known);
        return mainOK;
    }
    if (known != slowed.end()) slowed.erase(known);  // another process under that pid
    // Slowed before this helper started (or by hand): back to the normal priorities.
    bool mainOK = true;
    for (pid_t tid : tids) {
        auto prior = readPrior(tid);
        if (!prior) continue;
        if (prior->nice != backgroundNice || priority::ioClassOf(prior->io) != priority::ioClassIdle) continue;
        bool ok = applyPrior(tid, Prior{0, 0});
        if (tid == pid) mainOK = ok;
    }
    return mainOK;
}

}  // namespace

bool setBackground(pid_t pid, bool on) {
    if (pid <= 0) return false;
    return on ? slow(pid) : restore(pid);
}

bool isBackground(pid_t pid) {
    if (pid <= 0) return false;
    auto prior = readPrior(pid);
    return prior && prior->nice == backgroundNice && priority::ioClassOf(prior->io) == priority::ioClassIdle;
}

bool canRestorePriority() {
    static const bool can = [] {
        if (priority::hasCapSysNice()) return true;
        auto limit = priority::ownNiceLimit();
        return limit && *limit >= 20;
    }();
    return can;
}

std::string backgroundUnavailableReason() {
    return "Tolvar can't put a slowed program back to its normal priority without the CAP_SYS_NICE "
           "capability, so it slows nothing. To allow it: sudo setcap cap_sys_nice=ep on the tolvar "
           "binary.";
}

}  // namespace tolvar
