#pragma once
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "helper/BigModelWatch.hpp"
#include "helper/DeviceState.hpp"
#include "helper/HangChecks.hpp"
#include "helper/Helper.hpp"
#include "helper/LeftoverWatch.hpp"
#include "helper/StepKeys.hpp"
#include "relief/QuietTracker.hpp"

namespace tolvar {

// One timed step of the helper, a row of its table: the key its last run is kept under, the key
// its cost and failures are told under (none: it runs bare), how often it runs and whether it
// runs at all. What a step keeps from one run to the next is its own. Its `run` is glue (gather,
// decide, act, record); the rule it follows is a pure function in TolvarCore.
class Helper::Step {
public:
    using Body = std::function<void(Helper&)>;
    Step(Phase phase, const char* key, const char* costKey, double interval, Body body = nullptr)
        : phase(phase), key(key), costKey(costKey), interval_(interval), body_(std::move(body)) {}
    virtual ~Step() = default;
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    const Phase phase;
    const char* const key;      // its last run, for isDue
    const char* const costKey;  // its cost and failures; nullptr: it runs bare
    // Whether it waits its interval between runs; untimed steps run at every walk.
    virtual bool timed() const { return interval_ > 0; }
    // Seconds between runs.
    virtual double interval(const Helper&) const { return interval_; }
    // A step whose setting is off is not run and costs nothing; `off` takes back what it showed.
    virtual bool enabled(const Helper&) const { return true; }
    virtual void off(Helper&) {}
    // What the step follows at every walk, due or not.
    virtual void watch(Helper&) {}
    virtual void run(Helper& h) { body_(h); }

private:
    double interval_;
    Body body_;
};

// ---- the tick ----

// The reading round, at the interval the last round chose.
class Helper::ReadingStep : public Step {
public:
    ReadingStep() : Step(Phase::reading, steps::sample, steps::sample, 0) {}
    bool timed() const override { return true; }
    double interval(const Helper& h) const override { return h.status_.readingEverySeconds; }
    void run(Helper& h) override { h.readingRound(); }
};

class Helper::HealthStep : public Step {
public:
    HealthStep() : Step(Phase::tick, steps::health, steps::health, 30) {}
    bool enabled(const Helper& h) const override { return !h.config_.services.empty(); }
    void run(Helper& h) override;
    std::map<std::string, Date> downSince;  // service id -> start of its current down spell
    std::set<std::string> logsNotTrimmed;   // leftover logs whose failed trim was told
};

class Helper::DevicesStep : public Step {
public:
    DevicesStep() : Step(Phase::tick, steps::devices, steps::devices, 30) {}
    void run(Helper& h) override;
    DeviceWatchState state;
};

class Helper::DockerStep : public Step {
public:
    DockerStep() : Step(Phase::tick, steps::docker, steps::docker, 60) {}
    void run(Helper& h) override;
    ContainerWatchState state;
};

class Helper::HangsStep : public Step {
public:
    HangsStep() : Step(Phase::tick, steps::hangs, steps::hangs, 10) {}
    void run(Helper& h) override;
    HangChecks state;
};

class Helper::ArchiveStep : public Step {
public:
    ArchiveStep() : Step(Phase::tick, steps::archive, steps::sessions, 1800) {}
    bool enabled(const Helper& h) const override { return h.config_.agents.archiveSessions; }
    void off(Helper& h) override;
    void run(Helper& h) override;
};

// ---- the reading round, after the reading ----

class Helper::FreezeStep : public Step {
public:
    FreezeStep() : Step(Phase::round, steps::freeze, steps::freeze, 0) {}
    void run(Helper& h) override;
};

class Helper::CleanupStep : public Step {
public:
    CleanupStep() : Step(Phase::round, steps::cleanup, steps::cleanup, 0) {}
    void run(Helper& h) override;
    LeftoverWatch state;
};

class Helper::StaleStep : public Step {
public:
    StaleStep() : Step(Phase::round, steps::stale, steps::staleCost, 60) {}
    void watch(Helper& h) override;
    void run(Helper& h) override;
    QuietTracker quiet;  // how long each process has been quiet
};

class Helper::BigAIStep : public Step {
public:
    BigAIStep() : Step(Phase::round, steps::bigai, steps::bigaiCost, 30) {}
    void run(Helper& h) override;
    BigModelWatch state;
};

class Helper::LowDiskStep : public Step {
public:
    LowDiskStep() : Step(Phase::round, steps::lowDisk, nullptr, 0) {}
    void run(Helper& h) override;
    CacheClearState caches;
};

// The disk watcher's tick: the trend, the drill check and the rounds (the watcher keeps their
// state); the writers at most once a minute go with the activity point.
class Helper::DiskStep : public Step {
public:
    DiskStep() : Step(Phase::round, steps::disk, steps::disk, 0) {}
    void run(Helper& h) override;
};

template <class S>
S& Helper::step() {
    for (auto& each : steps_)
        if (auto* found = dynamic_cast<S*>(each.get())) return *found;
    throw std::logic_error("a step missing from the table");
}

template <class S>
const S& Helper::step() const {
    for (const auto& each : steps_)
        if (const auto* found = dynamic_cast<const S*>(each.get())) return *found;
    throw std::logic_error("a step missing from the table");
}

}  // namespace tolvar
