/*
 * Follows the container engine and its containers, reports when they go down or come back, and
 * clears or starts them on request or by setting. Each pass of DockerStep::run finds the engine
 * among the running processes and, when due, queues a container poll or a query for counts and
 * disk use. These jobs run through inBackground, and each returns a closure that takes the answer
 * into helper state on the brain queue. The state behind containerWatch() is shared by all of
 * them, and its flags keep a second job of the same kind from being queued while one is under way.
 */
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/BigAI.hpp"
#include "relief/CacheClearing.hpp"
#include "relief/Notices.hpp"
#include "services/Docker.hpp"

namespace tolvar {

namespace {

// The timing checks in run and the erasures after a clearing or a start must use the same keys, so
// both are named here.
constexpr const char* pollKey = "docker-ps";
constexpr const char* askKey = "docker-ask";

std::vector<std::string> namesOf(const std::vector<DockerContainer>& containers) {
    std::vector<std::string> names;
    for (const auto& c : containers) names.push_back(c.name);
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The container engine watch

void Helper::dockerStep() { step<DockerStep>().run(*this); }

void Helper::DockerStep::run(Helper& h) {
    Date t = h.now();
    // No app is known to this system, so the engine is found from the processes' names alone.
    std::vector<std::string> processNames;
    for (const auto& row : h.scanner_.lastPass()) processNames.push_back(h.scanner_.shortName(row.pid));
    auto engine = Docker::engine({}, processNames);
    // Without an engine, all that was learned about it is dropped, so one that appears later
    // starts afresh. The job flags stay as they are: a job still under way clears its own flag,
    // and its answer is then ignored because status_.docker is empty.
    if (!engine) {
        h.status_.docker.reset();
        state.idleSince.reset();
        state.engineProcess.clear();
        state.watch = DockerWatch{};
        state.downContainers.clear();
        return;
    }

    std::map<pid_t, bool> known;
    double gb = 0;
    for (const auto& row : h.scanner_.lastPass()) {
        // A process is classified by name once and the answer reused while its pid stays in the
        // scan. The map is rebuilt on each pass, so pids that are gone drop out.
        auto it = state.engineProcess.find(row.pid);
        bool isEngine =
            it != state.engineProcess.end() ? it->second : Docker::isEngineProcess(h.scanner_.identity(row.pid).name);
        known[row.pid] = isEngine;
        if (isEngine) gb += row.gb;
    }
    state.engineProcess = std::move(known);

    // Starts from the present row, so the counts, disk figures and down names filled in by the
    // background answers survive this pass.
    DockerStatus row = h.status_.docker.value_or(DockerStatus{});
    row.engine = *engine;
    row.gb = gb;
    row.idleSeconds = state.idleSince ? t - *state.idleSince : 0;
    h.status_.docker = row;

    // The flag is tested first, so the timer is not even asked while a poll is under way.
    if (!state.watching && h.isDue(pollKey, 60, t)) {
        state.watching = true;
        h.inBackground(true, [&h]() -> std::function<void()> {
            auto listing = Docker::containers();
            return [&h, listing] { h.containersPolled(listing); };
        });
    }
    if (!state.asking && h.isDue(askKey, 300, t)) {
        state.asking = true;
        h.inBackground(true, [&h]() -> std::function<void()> {
            // Counts and disk use are asked separately, so one can fail and the other still
            // arrive. A failed dangling query becomes an empty text and does not cost the disk
            // report.
            std::optional<std::pair<std::int64_t, std::int64_t>> counts;
            if (auto states = Docker::run(Docker::statesArguments(), 20)) counts = Docker::countStates(*states);
            std::optional<DockerDisk> disk;
            if (auto report = Docker::run(Docker::diskArguments(), 20))
                disk = Docker::parseDisk(*report, Docker::run(Docker::danglingArguments(), 20).value_or(""));
            return [&h, counts, disk] { h.dockerAnswered(counts, disk); };
        });
    }
}

ContainerWatchState& Helper::containerWatch() { return step<DockerStep>().state; }

void Helper::containersPolled(const std::optional<std::vector<DockerContainer>>& listing) {
    // Cleared before the early return; otherwise an engine that vanished during a poll would leave
    // the flag set and no poll would start again.
    containerWatch().watching = false;
    if (!status_.docker) return;
    // The watch is given failed polls too, as an empty optional; the counts below are left alone
    // in that case.
    auto change = containerWatch().watch.update(listing);
    auto& row = *status_.docker;
    if (listing) {
        row.running = 0;
        for (const auto& c : *listing) row.running += c.running ? 1 : 0;
        row.stopped = static_cast<std::int64_t>(listing->size()) - row.running;
    }
    const std::string engine = row.engine;
    const bool startWhenDown = config_.docker.startWhenDown;
    if (change && change->kind == DockerWatch::Change::Kind::wentDown) {
        // Both lists must be filled before startDockerAgain is called without a list, since it
        // picks the containers to start from them.
        containerWatch().downContainers = change->containers;
        row.down = namesOf(change->containers);
        row.engineDown = true;
        sendAlert(engine + " stopped answering, and the containers that were running are down: " +
                      BigAI::joined(*row.down) + ". " +
                      (startWhenDown ? std::string("Tolvar is starting it again.")
                                     : std::string("To have Tolvar start it again on its own: config.json: "
                                                   "docker.startWhenDown set to true.")) +
                      " A full disk stops it too: check free space first.",
                  false);
        if (startWhenDown) startDockerAgain(false, std::nullopt);
        return;
    }
    // Here change->containers holds what is still not running, and an empty list means that
    // everything came back. With startWhenDown the list is handed over directly.
    if (change && change->kind == DockerWatch::Change::Kind::back) {
        containerWatch().downContainers = change->containers;
        auto names = namesOf(change->containers);
        if (names.empty())
            row.down.reset();
        else
            row.down = names;
        row.engineDown.reset();
        if (names.empty()) {
            logEvent(Event::Level::info, engine + " is answering again, and its containers came back");
        } else if (startWhenDown) {
            startDockerAgain(false, change->containers);
        } else {
            bool one = names.size() == 1;
            sendAlert(engine + " is answering again, but " + BigAI::joined(names) + ", which " +
                          (one ? "was" : "were") + " running before, " + (one ? "isn't" : "aren't") + ".",
                      false);
        }
        return;
    }
    // On later polls, names seen running again are struck off: with db and web down, a listing
    // where only db runs leaves web, and once web runs too the field is emptied. While the engine
    // itself is down the list stays whole.
    if (listing && row.down && !row.engineDown.value_or(false)) {
        std::erase_if(*row.down, [&](const std::string& name) {
            return std::any_of(listing->begin(), listing->end(),
                               [&](const DockerContainer& c) { return c.running && c.name == name; });
        });
        if (row.down->empty()) row.down.reset();
    }
}

void Helper::dockerAnswered(std::optional<std::pair<std::int64_t, std::int64_t>> counts,
                            std::optional<DockerDisk> disk) {
    auto& watch = containerWatch();
    watch.asking = false;
    if (!status_.docker) return;
    Date t = now();
    auto& row = *status_.docker;
    if (counts) {
        row.running = counts->first;
        row.stopped = counts->second;
        // The idle time counts from the first answer with nothing running: zero containers at
        // second 1000 and again at 1300 gives 300 idle seconds. One running container ends it. If
        // the counts are missing, the start stays and the idle time goes on growing.
        if (row.running == 0) {
            if (!watch.idleSince) watch.idleSince = t;
        } else {
            watch.idleSince.reset();
        }
    }
    if (disk) row.disk = disk;
    row.idleSeconds = watch.idleSince ? t - *watch.idleSince : 0;
}

void Helper::clearDocker(const std::string& why) {
    // One clearing at a time, like the engine's other jobs.
    if (!status_.docker || !Docker::cli() || containerWatch().clearing) return;
    containerWatch().clearing = true;
    inBackground(true, [this, why]() -> std::function<void()> {
        auto [text, gb] = Docker::clearRebuildable();
        return [this, why, text = std::move(text), gb = gb] {
            containerWatch().clearing = false;
            containerWatch().lastFreedGB = gb;
            std::string said = text + " (" + why + ")";
            if (gb < clearedNothingGB)
                said +=
                    ". It freed almost nothing, so it isn't tried again for 2 hours unless the disk fills 2 GB more";
            logEvent(Event::Level::info, said);
            // Forgets when the engine was last asked, so that the disk figures are fetched anew
            // soon after the clearing.
            lastRun_.erase(askKey);
        };
    });
}

// Starts the engine and the given containers, or without a list those still marked down; if there
// are none, the list is empty and only the engine is named. A call while a start is under way does
// nothing.
void Helper::startDockerAgain(bool userAsked, const std::optional<std::vector<DockerContainer>>& containers) {
    if (containerWatch().starting || !status_.docker) return;
    std::vector<DockerContainer> toStart;
    if (containers) {
        toStart = *containers;
    } else if (status_.docker->down) {
        const auto& down = *status_.docker->down;
        // The status row holds only names, while the start needs the full records, so the two are
        // matched by name. If db and web went down and db has since been struck off, only web is
        // started.
        for (const auto& c : containerWatch().downContainers)
            if (std::find(down.begin(), down.end(), c.name) != down.end()) toStart.push_back(c);
    }
    containerWatch().starting = true;
    std::string engine = status_.docker->engine;
    auto hooks = containerWatch().startHooks;
    // Works on copies, because the status row may be reset before the job runs or its result is
    // taken in.
    inBackground(true, [this, engine, toStart, userAsked, hooks]() -> std::function<void()> {
        auto message = Docker::startAgain(engine, toStart, hooks);
        return [this, engine, toStart, userAsked, message] {
            containerWatch().starting = false;
            std::string what = engine;
            if (!toStart.empty()) what += " and " + joined(namesOf(toStart), ", ");
            std::string why =
                userAsked ? "started again by you from Tolvar" : "started again on its own (docker.startWhenDown)";
            why += " after the engine stopped answering while containers ran";
            noteStopped(what, why);
            // A start the user asked for is answered in the event log; one made on the helper's
            // own is sent as an alert.
            if (userAsked)
                logEvent(Event::Level::info, message);
            else
                sendAlert(message, false);
            // Lets the next poll come early, so the status soon shows what the start achieved.
            lastRun_.erase(pollKey);
        };
    });
}

void Helper::onDockerClear(const Command&) { clearDocker("asked from " + asker_); }

void Helper::onDockerStart(const Command&) { startDockerAgain(true, std::nullopt); }

}  // namespace tolvar
