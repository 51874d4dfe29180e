#include "sampling/ProcessScanner.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "foundation/Config.hpp"
#include "foundation/Text.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessSource.hpp"
#include "sampling/Sampler.hpp"
#include "sampling/SessionRules.hpp"

namespace tolvar {
namespace {

constexpr double gib = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint64_t writeFloorBytes = 1024 * 1024;  // growth up to 1 MiB is noise
constexpr int ownerDepthLimit = 23;
constexpr double listeningCacheSeconds = 30;
// A pid can also be placed by hand (by a tool restoring a saved process), outside the order the
// kernel hands them out in: now and then every pid is listed.
constexpr int listEvery = 10;
// A small process whose clock has not moved over this many reads rests: it is read in every
// fifth pass only, unless the machine used more than the processes read account for by over a
// quarter of one core. What brief processes used before they ended counts there too, and on a
// developer's machine that is often a few per cent: below a quarter, a program that starts to
// work is seen in its turn. Nothing is judged idle or stopped on a resting process's word:
// anything of 50 MB or more, and every process of a coding session, is read in every pass.
constexpr int restAfterQuietReads = 2;
constexpr unsigned restingReadEvery = 5;
constexpr double unseenShare = 0.25;
constexpr double unseenFloorNanos = 50e6;
constexpr double restingMostBytes = 50.0 * 1024 * 1024;

template <class Map, class Keep>
void keepOnly(Map& map, const Keep& keep) {
    for (auto it = map.begin(); it != map.end();) it = keep(it->first) ? std::next(it) : map.erase(it);
}

}  // namespace

ProcessScanner::ProcessScanner() : ProcessScanner(std::make_shared<LiveProcessSource>()) {}

ProcessScanner::ProcessScanner(std::shared_ptr<ProcessSource> source)
    : source_(std::move(source)), timebase_(machineTimeFactor()), cpuTimebase_(cpuTimeFactor()) {
    self_ = source_->selfPid();
}

ProcessScanner::~ProcessScanner() = default;

void ProcessScanner::forget(pid_t pid) {
    source_->unwatchEnd(pid);
    track_.erase(pid);
    parentOf_.erase(pid);
    toolOf_.erase(pid);
    sessionOf_.erase(pid);
    ownerOf_.erase(pid);
    listening_.erase(pid);
    shortNames_.erase(pid);
    startedBy_.erase(pid);
    arguments_.erase(pid);
    swapped_.erase(pid);
    gpu_.erase(pid);
}

std::vector<pid_t> ProcessScanner::processList(int pass, bool& listedAll, std::vector<pid_t>& born) {
    // Listing every pid costs the kernel a look-up per process; the processes of the last pass
    // and those whose pids were handed out since are the same set, found for a few reads.
    std::optional<PidMark> mark = source_->pidMark();
    if (mark && mark_ && pass % listEvery != 0) {
        const std::size_t budget = std::max<std::size_t>(512, present_.size());
        if (auto since = source_->processesBetween(*mark_, *mark, budget)) {
            mark_ = mark;
            if (!std::is_sorted(present_.begin(), present_.end())) std::sort(present_.begin(), present_.end());
            std::vector<pid_t> list;
            list.reserve(present_.size() + since->size());
            std::merge(present_.begin(), present_.end(), since->begin(), since->end(), std::back_inserter(list));
            list.erase(std::unique(list.begin(), list.end()), list.end());
            born = std::move(*since);
            listedAll = false;
            return list;
        }
    }
    mark_ = mark;
    listedAll = true;
    return source_->pids();
}

ScanResult ProcessScanner::scanAll(int limit, double bigGB) {
    const std::uint64_t now = source_->machineTime();
    const double elapsed = lastAt_ != 0 && now > lastAt_ ? static_cast<double>(now - lastAt_) * timebase_ : 0;
    const int p = ++passes_;
    bool listedAll = true;
    const std::optional<PidMark> markBefore = mark_;
    std::vector<pid_t> born;
    const std::vector<pid_t> list = processList(p, listedAll, born);
    const bool withSwap = source_->swapInUse();
    const std::vector<pid_t> endedNow = source_->endedWatched();

    std::vector<PassRow> rows;
    rows.reserve(list.size());
    std::map<pid_t, double> swappedNow, gpuNow;
    std::set<pid_t> refused, ioRefusedNow;
    std::vector<pid_t> present;
    present.reserve(list.size());
    std::size_t met = 0;  // records met in this pass: any others belong to processes that ended
    std::vector<pid_t> resting;  // left unread for now, ascending
    // The CPU time the processes read used since the last pass, and whether any of it could
    // not be told: what the machine used beyond it was used by those left unread (or by
    // processes that ended).
    double seenNanos = 0;
    bool unaccounted = false;
    bool waking = false;  // the resting ones are being read after all

    // A child passes to another parent only when its parent ends. Parents mostly come before
    // their children in the list: one already met in this pass that is the same process (or none)
    // stays, and so does one whose end is watched and not told; one not met yet is not vouched for.
    auto parentStays = [&](pid_t parent) {
        if (parent <= 1) return true;
        auto met = track_.find(parent);
        if (met == track_.end()) return false;
        if (met->second.pass == p) return !met->second.fresh;
        return met->second.watched && !std::binary_search(endedNow.begin(), endedNow.end(), parent);
    };

    auto measure = [&](pid_t pid) {
        auto before = track_.find(pid);
        // Whatever is kept of a pid not met last pass belongs to some other process.
        if (before == track_.end()) forget(pid);
        // A watched process that ended may be a child not yet reaped (the same process, its
        // clock stopped) or gone with another process under its pid: stat tells them apart.
        const bool ended = std::binary_search(endedNow.begin(), endedNow.end(), pid);
        // Watched from before its first read, so the watch is on the process read.
        bool watched = before != track_.end() && before->second.watched;
        if (before == track_.end() && !withSwap && pid != self_) watched = source_->watchEnd(pid);
        // The clock is read first, so a process that runs while it is read shows a later time
        // next pass.
        const std::optional<std::uint64_t> ranTo = source_->cpuNanos(pid);
        const bool known = before != track_.end();
        // A process whose CPU time has not moved since its footprint was read has not run: while
        // no swap is in use, nothing took pages from it or gave it any, so that footprint holds.
        const bool memoryHolds = !withSwap && ranTo && known && before->second.memoryAt == ranTo;
        // Nor has anything moved that stat tells (times, state, name) unless it was waiting for a
        // processor then; a time equal to the nanosecond, never 0, is the same process. Only such
        // a process is not read at all.
        const bool statHolds = memoryHolds || (known && before->second.kernelThread);
        const bool unread = !ended && statHolds && ranTo && *ranTo != 0 && before->second.statAt == ranTo &&
                            !before->second.running && parentStays(before->second.parent);
        UsageRefusal refusal;
        std::optional<ProcessUsage> usage;
        if (unread) {
            const Track& was = before->second;
            usage = ProcessUsage{};
            usage->cpuTicks = was.cpu;
            usage->startTicks = was.startTicks;
            usage->parent = was.parent;
            usage->shortName = was.shortName;
            usage->kernelThread = was.kernelThread;
            usage->footprintBytes = was.footprintBytes;
        } else {
            usage = memoryHolds ? source_->usageButMemory(pid, refusal) : source_->usage(pid, withSwap, refusal);
        }
        if (usage && before != track_.end() && before->second.startTicks != usage->startTicks) {
            forget(pid);
            before = track_.end();
            watched = false;
            if (memoryHolds) usage = source_->usage(pid, withSwap, refusal);  // another process now
            // The watch names whatever holds the pid when it is made: it is kept only when that
            // is still the process just read.
            if (usage && !withSwap && pid != self_ && source_->watchEnd(pid)) {
                UsageRefusal again;
                auto still = source_->usageButMemory(pid, again);
                watched = still && still->startTicks == usage->startTicks;
                if (!watched) source_->unwatchEnd(pid);
            }
        }
        if (!usage) {
            source_->unwatchEnd(pid);
            // Refused: it is there, and asked again now and then. Any other failure means it
            // ended, or /proc hides it from this user (a listing would not show it either).
            if (refusal.denied) {
                refused.insert(pid);
                present.push_back(pid);
            }
            return;
        }
        present.push_back(pid);
        if (memoryHolds && before != track_.end() && !usage->kernelThread)
            usage->footprintBytes = before->second.footprintBytes;

        // Its share of what the machine used since the last pass.
        if (before != track_.end()) {
            const Track& was = before->second;
            // One left unread a while may have run before this pass's span: none of it is
            // counted as seen, which can only make the unread ones seem to have used more.
            if (!ranTo || !was.ranTo || *ranTo < *was.ranTo)
                unaccounted = true;
            else if (was.readPass == p - 1)
                seenNanos += static_cast<double>(*ranTo - *was.ranTo);
        } else if (ranTo && std::binary_search(born.begin(), born.end(), pid)) {
            seenNanos += static_cast<double>(*ranTo);  // started since the last pass: all of it
        } else {
            unaccounted = true;  // readable only now: how much of its time is recent is unknown
        }

        Track t;
        t.cpu = usage->cpuTicks;
        t.startTicks = usage->startTicks;
        t.parent = usage->parent;
        t.shortName = std::move(usage->shortName);
        t.kernelThread = usage->kernelThread;
        t.footprintBytes = usage->footprintBytes;
        if (!withSwap && !usage->kernelThread) t.memoryAt = ranTo;
        t.statAt = unread ? before->second.statAt : ranTo;
        t.running = usage->running;
        t.ranTo = ranTo;
        t.at = now;
        t.readPass = p;
        t.watched = watched;
        t.quiet = before != track_.end() && ranTo && before->second.ranTo == ranTo && !usage->running
                      ? before->second.quiet + 1
                      : 0;

        // Over the time since it was last read. One read because the machine's use woke the
        // resting ones is given it over the last span alone: before, they all used no more than
        // the little that leaves them resting, and a program that has just started working shows
        // its whole share at once.
        double cpu = 0;
        const double span = !waking && before != track_.end() && before->second.at != 0 && now > before->second.at
                                ? static_cast<double>(now - before->second.at) * timebase_
                                : elapsed;
        if (span > 0 && before != track_.end() && t.cpu >= before->second.cpu)
            cpu = static_cast<double>(t.cpu - before->second.cpu) * cpuTimebase_ / span * 100;
        const double gb = usage->footprintBytes / gib;
        rows.push_back(PassRow{pid, gb, cpu});

        // Write counters: a kernel thread has none of its own, and others' processes keep theirs
        // to themselves (asked only now and then). A process whose CPU time has not moved since
        // its counter was read has not run, so cannot have written: the counter read then still
        // holds. The CPU time is taken before the counter, so nothing run in between is missed.
        if (usage->kernelThread) {
            // nothing to count
        } else if (p % 6 != 0 && ioRefused_.count(pid)) {
            ioRefusedNow.insert(pid);
        } else {
            t.cpuNanos = ranTo;
            const bool ranSince = before == track_.end() || !before->second.written || !t.cpuNanos ||
                                  before->second.cpuNanos != t.cpuNanos || usage->running;
            if (auto written = ranSince ? source_->writtenBytes(pid) : before->second.written) {
                t.written = *written;
                if (before != track_.end() && before->second.written &&
                    *written > *before->second.written + writeFloorBytes) {
                    std::uint64_t grew = *written - *before->second.written;
                    const std::string& name = identity(pid).name;
                    auto entry =
                        std::find_if(written_.begin(), written_.end(), [&](const auto& e) { return e.first == name; });
                    if (entry == written_.end())
                        written_.emplace_back(name, grew);
                    else
                        entry->second += grew;
                }
            } else {
                ioRefusedNow.insert(pid);
            }
        }

        // Big processes with memory swapped out, Linux's counterpart of compressed memory.
        if (usage->swappedBytes > 0 && gb >= 0.3) {
            if (p % 3 == 1) {
                if (auto memory = source_->taskMemory(pid)) {
                    if (memory->compressedGB >= 0.01) swappedNow[pid] = memory->compressedGB;
                    if (memory->gpuGB >= 0.01) gpuNow[pid] = memory->gpuGB;
                }
            } else {
                if (auto s = swapped_.find(pid); s != swapped_.end()) swappedNow[pid] = s->second;
                if (auto g = gpu_.find(pid); g != gpu_.end()) gpuNow[pid] = g->second;
            }
        }
        // Kept in place: a node is made only for a process not met before.
        t.pass = p;
        t.fresh = before == track_.end();
        ++met;
        if (t.fresh)
            track_.emplace(pid, std::move(t));
        else
            before->second = std::move(t);
    };

    // A small process that has not run for a few passes, whose end is watched, and whose parent
    // is the same as before, is read only in its turn: what the machine used beyond what the
    // others used shows whether any of them ran a lot meanwhile. No swap may be in use (pages
    // leave a sleeping process then), and every pid is read whenever every pid is listed.
    auto mayRest = [&](pid_t pid, const Track& t) {
        if (listedAll || withSwap || !t.watched || t.quiet < restAfterQuietReads || t.running) return false;
        if (t.footprintBytes >= restingMostBytes) return false;
        if (auto owner = ownerOf_.find(pid); owner != ownerOf_.end() && owner->second) return false;
        if (auto session = sessionOf_.find(pid); session != sessionOf_.end() && session->second.child) return false;
        if ((static_cast<unsigned>(pid) + static_cast<unsigned>(p)) % restingReadEvery == 0) return false;
        if (std::binary_search(endedNow.begin(), endedNow.end(), pid)) return false;
        return parentStays(t.parent);
    };

    for (pid_t pid : list) {
        if (p % 6 != 0 && denied_.count(pid)) {
            refused.insert(pid);
            present.push_back(pid);
            continue;
        }
        if (auto known = track_.find(pid); known != track_.end() && mayRest(pid, known->second)) {
            resting.push_back(pid);
            continue;
        }
        measure(pid);
    }

    if (!resting.empty()) {
        // Read after all when the machine used more than the others can account for.
        bool wake = unaccounted || !markBefore || !mark_ || markBefore->busyTicks == 0 ||
                    mark_->busyTicks < markBefore->busyTicks || elapsed <= 0;
        if (!wake) {
            const double used = static_cast<double>(mark_->busyTicks - markBefore->busyTicks) * cpuTimebase_;
            wake = used - seenNanos > std::max(unseenFloorNanos, unseenShare * elapsed);
        }
        waking = wake;
        const auto rowsBefore = static_cast<std::ptrdiff_t>(rows.size());
        const auto presentBefore = static_cast<std::ptrdiff_t>(present.size());
        for (pid_t pid : resting) {
            if (wake) {
                measure(pid);
                continue;
            }
            Track& t = track_.find(pid)->second;
            present.push_back(pid);
            rows.push_back(PassRow{pid, t.footprintBytes / gib, 0});
            if (ioRefused_.count(pid)) ioRefusedNow.insert(pid);
            t.pass = p;
            t.fresh = false;
            ++met;
        }
        // In pid order, as listed: the resting ones came after the others, each in order.
        std::inplace_merge(rows.begin(), rows.begin() + rowsBefore, rows.end(),
                           [](const PassRow& a, const PassRow& b) { return a.pid < b.pid; });
        std::inplace_merge(present.begin(), present.begin() + presentBefore, present.end());
    }

    denied_ = std::move(refused);
    ioRefused_ = std::move(ioRefusedNow);
    present_ = std::move(present);
    std::vector<pid_t> ended;
    if (track_.size() != met) {
        std::erase_if(track_, [&](const auto& entry) {
            if (entry.second.pass == p) return false;
            ended.push_back(entry.first);
            return true;
        });
    }
    swapped_ = std::move(swappedNow);
    gpu_ = std::move(gpuNow);
    lastAt_ = now;
    lastRows_ = std::move(rows);

    // What was kept of a process that ended goes with it. Whatever was asked about pids that
    // were never measured goes when every pid is listed again (a pid met anew is cleared above).
    for (pid_t pid : ended) forget(pid);
    if (listedAll) {
        auto measured = [this](pid_t pid) { return track_.count(pid) != 0; };
        keepOnly(shortNames_, measured);
        keepOnly(startedBy_, measured);
        keepOnly(toolOf_, measured);
        keepOnly(parentOf_, measured);
        keepOnly(arguments_, measured);
        keepOnly(sessionOf_, measured);
        keepOnly(ownerOf_, measured);
        keepOnly(listening_, measured);
    }

    std::vector<PassRow> others;
    others.reserve(lastRows_.size());
    for (const auto& row : lastRows_)
        if (row.pid != self_) others.push_back(row);

    busyNames_.clear();
    for (const auto& row : others)
        if (row.cpu >= 1) busyNames_.insert(shortName(row.pid));

    ScanResult result;
    std::stable_sort(others.begin(), others.end(), [](const PassRow& a, const PassRow& b) { return a.gb > b.gb; });
    const size_t cap = static_cast<size_t>(std::max(0, limit));
    for (size_t i = 0; i < others.size() && i < cap; ++i) result.memory.push_back(program(others[i]));
    for (const auto& row : others) {
        if (row.gb < bigGB) break;  // sorted: the rest are smaller
        result.big.push_back(program(row));
    }

    std::vector<PassRow> busy;
    for (const auto& row : lastRows_)
        if (row.pid != self_ && row.cpu >= 1) busy.push_back(row);
    std::stable_sort(busy.begin(), busy.end(), [](const PassRow& a, const PassRow& b) { return a.cpu > b.cpu; });
    for (size_t i = 0; i < busy.size() && i < cap; ++i) result.cpu.push_back(program(busy[i]));
    return result;
}

ScanLists ProcessScanner::scan(int limit) {
    auto r = scanAll(limit, std::numeric_limits<double>::infinity());
    return ScanLists{std::move(r.memory), std::move(r.cpu)};
}

std::vector<Writer> ProcessScanner::takeWriters(int limit, double minGB) {
    std::vector<Writer> writers;
    for (const auto& [name, bytes] : written_) {
        double gb = static_cast<double>(bytes) / gib;
        if (gb >= minGB) writers.push_back(Writer{name, gb});
    }
    std::stable_sort(writers.begin(), writers.end(), [](const Writer& a, const Writer& b) { return a.gb > b.gb; });
    if (writers.size() > static_cast<size_t>(std::max(0, limit)))
        writers.resize(static_cast<size_t>(std::max(0, limit)));
    written_.clear();
    return writers;
}

Program ProcessScanner::program(const PassRow& row) {
    const ProcessIdentity& id = identity(row.pid);
    auto cached = startedBy_.find(row.pid);
    if (cached == startedBy_.end())
        cached = startedBy_.emplace(row.pid, source_->parentChain(row.pid, 3).value_or("")).first;
    std::optional<std::string> startedBy;
    if (!cached->second.empty()) startedBy = cached->second;
    return Program{row.pid, id.name, row.gb, row.cpu, std::move(startedBy), id.isApp};
}

std::vector<std::pair<Program, KnownTool>> ProcessScanner::knownTools(double minGB) {
    std::vector<std::pair<Program, KnownTool>> found;
    for (const auto& row : lastRows_) {
        if (row.gb < minGB) continue;
        const ProcessIdentity& id = identity(row.pid);
        if (id.tool) found.emplace_back(Program{row.pid, id.name, row.gb, row.cpu, std::nullopt, id.isApp}, *id.tool);
    }
    return found;
}

const ProcessIdentity& ProcessScanner::identity(pid_t pid) {
    auto cached = toolOf_.find(pid);
    if (cached != toolOf_.end()) return cached->second;
    std::string path = source_->executablePath(pid);
    ProcessIdentity id;
    id.name = source_->programName(pid);
    if (const KnownTool* tool = KnownTools::identifyRef(id.name, path)) id.tool = *tool;
    id.isApp = isAppPath(path);
    return toolOf_.emplace(pid, std::move(id)).first->second;
}

std::string ProcessScanner::shortName(pid_t pid) {
    auto cached = shortNames_.find(pid);
    if (cached != shortNames_.end()) return cached->second;
    std::string name;
    if (auto t = track_.find(pid); t != track_.end())
        name = decodeUTF8Lossy(t->second.shortName);
    else
        name = source_->shortName(pid);
    shortNames_.emplace(pid, name);
    return name;
}

std::optional<pid_t> ProcessScanner::parent(pid_t pid) {
    // The last pass read every measured process's parent already.
    if (auto t = track_.find(pid); t != track_.end()) {
        if (t->second.parent <= 1) return std::nullopt;
        return t->second.parent;
    }
    auto cached = parentOf_.find(pid);
    if (cached != parentOf_.end()) {
        if (!cached->second) return std::nullopt;
        if (track_.count(*cached->second)) return cached->second;
    }
    auto read = source_->parentPid(pid);
    parentOf_[pid] = read;
    return read;
}

std::vector<pid_t> ProcessScanner::pids(const std::function<bool(const std::string&)>& where) {
    std::vector<pid_t> found;
    for (const auto& row : lastRows_)
        if (where(shortName(row.pid))) found.push_back(row.pid);
    return found;
}

std::optional<SessionOwner> ProcessScanner::findOwner(pid_t pid, int depth, bool& definitive) {
    if (auto cached = ownerOf_.find(pid); cached != ownerOf_.end()) return cached->second;
    std::optional<SessionOwner> owner;
    if (depth > ownerDepthLimit) {
        // Cut off by depth: only the process first asked about keeps this answer.
        definitive = false;
        return std::nullopt;
    }
    if (auto up = source_->parentPid(pid)) {
        const ProcessIdentity& id = identity(*up);
        std::optional<std::uint64_t> start;
        if (isSessionProcess(id.tool, id.isApp) && (start = source_->processStart(*up)))
            owner = SessionOwner{*up, id.tool->name, *start};
        else
            owner = findOwner(*up, depth + 1, definitive);
    }
    if (definitive || depth == 0) ownerOf_[pid] = owner;
    return owner;
}

std::optional<SessionOwner> ProcessScanner::sessionOwner(pid_t pid, int depth) {
    bool definitive = true;
    return findOwner(pid, depth, definitive);
}

SessionChildren ProcessScanner::sessionChildren(const Config& config) {
    SessionChildren result;
    std::map<pid_t, std::uint64_t> sessionStarts;
    for (const auto& row : lastRows_) {
        if (row.pid == self_) continue;
        auto found = sessionOf_.find(row.pid);
        if (found == sessionOf_.end()) {
            auto start = source_->processStart(row.pid);
            if (!start) continue;  // looked at again next time
            found = sessionOf_.emplace(row.pid, SessionFinding{*start, std::nullopt, 0}).first;
            if (auto owner = sessionOwner(row.pid)) {
                const ProcessIdentity& id = identity(row.pid);
                if (SessionRules::mayClean(id.name, id.tool, id.isApp, config)) {
                    SessionChild child;
                    child.pid = row.pid;
                    child.name = id.name;
                    child.session = owner->pid;
                    child.sessionName = owner->name;
                    child.drives = SessionRules::drives(id.name, source_->commandLine(row.pid));
                    found->second.child = std::move(child);
                    found->second.sessionStart = owner->start;
                }
            }
        }
        if (found->second.child) {
            SessionChild child = *found->second.child;
            child.gb = row.gb;
            child.cpuPercent = row.cpu;
            sessionStarts[child.session] = found->second.sessionStart;
            result.children.push_back(std::move(child));
        }
    }

    for (const auto& [session, start] : sessionStarts) {
        auto now = source_->processStart(session);
        if (now && *now == start) result.liveSessions.insert(session);
    }

    for (auto& child : result.children) {
        if (result.liveSessions.count(child.session) && child.gb < 0.2) {
            child.stoppable = true;
            continue;
        }
        const ProcessIdentity& id = identity(child.pid);
        if (id.tool && id.tool->kind == ToolKind::aiServer) {
            child.stoppable = true;
            continue;
        }
        Date now = source_->now();
        auto cached = listening_.find(child.pid);
        if (cached != listening_.end() && now - cached->second.at < listeningCacheSeconds) {
            child.stoppable = cached->second.on;
        } else {
            bool on = source_->isListening(child.pid);
            listening_[child.pid] = Listening{now, on};
            child.stoppable = on;
        }
    }
    return result;
}

}  // namespace tolvar

namespace tolvar {

std::vector<std::string> ProcessScanner::commandLine(pid_t pid) {
    // The CPU time is taken first: a process that runs while its arguments are read shows a
    // later time next time, and is read again.
    const std::optional<std::uint64_t> ran = source_->cpuNanos(pid);
    auto cached = arguments_.find(pid);
    if (ran && cached != arguments_.end() && cached->second.cpuNanos == *ran) return cached->second.words;
    std::vector<std::string> words = source_->commandLine(pid);
    if (ran)
        arguments_[pid] = Arguments{*ran, words};
    else if (cached != arguments_.end())
        arguments_.erase(cached);
    return words;
}

}  // namespace tolvar
