#pragma once
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/InstallerReport.hpp"
#include "cleanup/TidySoon.hpp"
#include "disk/DiskReport.hpp"
#include "foundation/Date.hpp"
#include "foundation/DeviceKind.hpp"
#include "platform/Outcome.hpp"
#include "relief/FreeChoice.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/HeadsUp.hpp"
#include "relief/HungApp.hpp"
#include "relief/StaleItem.hpp"
#include "relief/StoppingProgram.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/Program.hpp"
#include "sampling/SystemSample.hpp"
#include "services/DockerStatus.hpp"
#include "services/ServiceStatus.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/Leftover.hpp"
#include "status/Event.hpp"
#include "status/IdleProgram.hpp"

namespace tolvar {

struct Config;
struct StrainFigures;

// The helper's snapshot of everything it knows and does, written whole to "status.json" and
// read by the command-line tool and the app. A plain value; sizes in GB unless named otherwise.
struct Status {
    // The verdict on a record, ordered by value: good < warning < bad.
    enum class Health : int { good = 0, warning = 1, bad = 2 };

    // One problem worth showing: never good; the text is one sentence without a final full stop.
    struct Issue {
        Health level = Health::warning;
        std::string text;
        bool operator==(const Issue&) const = default;
    };

    // A record older than this is due to be written again even when nothing essential changed.
    static constexpr double heartbeatSeconds = 120;

    Date updated;
    Date helperStarted;
    std::vector<ServiceStatus> services;
    SystemSample system;
    double swapTrendGB = 0;  // growth of used swap over the last 600 s
    std::vector<Program> topMemory;
    std::vector<Program> topCPU;
    std::vector<Program> calmed;  // only pid and name filled
    std::vector<IdleProgram> idleBig;
    std::optional<Date> lastArchive;
    std::vector<DeviceStatus> devices;
    std::optional<Date> lastClean;
    std::optional<double> lastCleanFreedGB;
    double helperCPUPercent = 0;
    double helperMemoryMB = 0;
    std::vector<ToolUsage> tools;
    FreezeRisk freezeRisk = FreezeRisk::none;
    std::vector<Program> slowedNow;
    std::optional<std::vector<std::string>> couldFree;  // never an empty list
    std::vector<HungApp> hung;
    HangWatch hangWatch = HangWatch::off;
    std::vector<Leftover> leftovers;
    double readingEverySeconds = 10;
    std::optional<std::int64_t> wakeups;
    std::vector<StaleItem> stale;
    std::optional<DockerStatus> docker;  // absent while no container engine runs
    std::optional<DiskReport> disk;      // the latest published look at the disk
    std::optional<Date> pausedUntil;
    // True while the helper runs on the default settings: "config.json" did not read when it
    // started and has not read since. Absent otherwise (it keeps its last good settings then).
    std::optional<bool> onDefaults;
    std::optional<std::vector<HeadsUp::Pending>> headsUp;
    std::optional<std::vector<TidySoon::Item>> tidySoon;    // tidy-ups announced a day ahead
    std::optional<std::vector<AgentSession>> claudeAtRisk;  // what Claude Code's own clean-up deletes next
    std::optional<double> claudePeriodDays;
    std::optional<InstallerReport> installers;  // the latest look at installers; absent while that is off
    std::optional<FreeChoices> freeChoices;     // the last choices for freeing memory offered
    std::optional<std::vector<StoppingProgram>> stopping;
    std::vector<Event> events;  // newest first, at most 60

    // Every list empty, every optional absent; `updated` and `helperStarted` are now.
    Status();
    explicit Status(Date now);

    // A status file larger than this is not read (it reads as unreadable). The record keeps short
    // lists (60 events, a few top programs, one row per service and device): real files take tens
    // of kilobytes, and every reader polls this file, so a bound well above that keeps each poll cheap.
    static constexpr std::size_t fileLimit = 32u << 20;

    // No record when the file is missing, too large, unreadable, not JSON, or does not decode strictly.
    static std::optional<Status> load(const std::string& path);
    // Atomic replacement, mode 0600. The reason (and the old file untouched) when a number is not
    // finite or the write fails; callers may ignore it, the next save tries again.
    Outcome save(const std::string& path) const;

    // Current while younger than the larger of 3 readings and 300 s; a future date counts as current.
    bool alive(Date now) const;

    // The figures of this record that decide the pace of readings.
    StrainFigures strainFigures() const;
    // Whether a leftover process has a stop countdown running.
    bool leftoverCountdownRunning() const;

    // The values whose change a reader must see promptly, as texts compared as a whole list.
    std::vector<std::string> essentials() const;

    // The problems shown to the user, worst first (bad before warning, otherwise in check order).
    std::vector<Issue> issues(const Config& config) const;
    // The worst level among the issues; good when there are none.
    Health health(const Config& config) const;

    // The JSON form of "status.json": compact, every key of a field that is not optional required.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("updated", s.updated);
        f("helperStarted", s.helperStarted);
        f("services", s.services);
        f("system", s.system);
        f("swapTrendGB", s.swapTrendGB);
        f("topMemory", s.topMemory);
        f("topCPU", s.topCPU);
        f("calmed", s.calmed);
        f("idleBig", s.idleBig);
        f("lastArchive", s.lastArchive);
        f("devices", s.devices);
        f("lastClean", s.lastClean);
        f("lastCleanFreedGB", s.lastCleanFreedGB);
        f("helperCPUPercent", s.helperCPUPercent);
        f("helperMemoryMB", s.helperMemoryMB);
        f("tools", s.tools);
        f("freezeRisk", s.freezeRisk);
        f("slowedNow", s.slowedNow);
        f("couldFree", s.couldFree);
        f("hung", s.hung);
        f("hangWatch", s.hangWatch);
        f("leftovers", s.leftovers);
        f("readingEverySeconds", s.readingEverySeconds);
        f("wakeups", s.wakeups);
        f("stale", s.stale);
        f("docker", s.docker);
        f("disk", s.disk);
        f("pausedUntil", s.pausedUntil);
        f("onDefaults", s.onDefaults);
        f("headsUp", s.headsUp);
        f("tidySoon", s.tidySoon);
        f("claudeAtRisk", s.claudeAtRisk);
        f("claudePeriodDays", s.claudePeriodDays);
        f("installers", s.installers);
        f("freeChoices", s.freeChoices);
        f("stopping", s.stopping);
        f("events", s.events);
    }

    bool operator==(const Status&) const = default;
};

// The level with that raw value (0, 1 or 2); nothing for any other number.
std::optional<Status::Health> healthFromRawValue(long long raw);

void to_json(nlohmann::json& j, const Status& s);
void from_json(const nlohmann::json& j, Status& s);

}  // namespace tolvar
