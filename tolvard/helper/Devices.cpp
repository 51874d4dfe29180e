/*
 * Tracks which simulators and emulators run, shuts down or suggests shutting down those left
 * unused, and deletes simulators or iPhone support files on request. A pass takes the running
 * kinds from the scanner, brings the usage record up to date, deals with idle kinds and then
 * rebuilds the status rows. Slow work goes through inBackground: the job gets copies of what it
 * needs, and the function it returns takes the result into the helper. The names shown therefore
 * come from an earlier look-up, while idle times come from the current pass.
 */
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include <algorithm>

#include "disk/DiskExtras.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "services/DeviceChoices.hpp"
#include "services/Devices.hpp"

namespace tolvar {

namespace {

// The prefix must stay the one that DevicesStep::run gives to lapse, which goes through the
// pending announcements by it.
std::string headsUpKey(DeviceKind kind) { return "device:" + std::string(rawValue(kind)); }

// A tool counts as busy when its name is part of a busy process's name, in any letter case: a tool
// "build" matches a process "MyBuilder". With either list empty the answer is false.
bool anyToolBusy(const std::set<std::string>& busy, const std::vector<std::string>& tools) {
    return std::any_of(busy.begin(), busy.end(), [&](const std::string& name) {
        return std::any_of(tools.begin(), tools.end(),
                           [&](const std::string& tool) { return containsIgnoringCase(name, tool); });
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The devices step: which simulators and emulators run, how long unused, and shutting them down

void Helper::devicesStep() { step<DevicesStep>().run(*this); }

void Helper::DevicesStep::run(Helper& h) {
    Date t = h.now();
    auto running = Devices::running(h.scanner_);
    if (running.empty()) {
        h.status_.devices.clear();
        // An empty pass is reported to the usage record too, so it learns that no kind runs now.
        state.usage.check({}, {}, {}, h.config_.devices, t);
        return;
    }

    // A device whose window is in front is in use, however long ago the window came forward.
    std::set<DeviceKind> frontmost;
    // This has to come before the usage check: the touch made here is what lets a device just
    // brought to the front count as used in this same pass.
    if (auto kind = h.frontDevice()) {
        frontmost.insert(*kind);
        h.noteDeviceInFront(*kind, t);
    }
    auto idle = state.usage.check(running, frontmost, h.scanner_.busyNames(), h.config_.devices, t);

    const double minutes = h.config_.devices.idleMinutes;
    std::set<DeviceKind> shut;
    for (auto kind : idle) {
        // Asked anew for each kind, so a pause holds back the remaining shut-downs. It leaves only
        // this loop: lapsed announcements, suggestions and status rows are still handled.
        if (h.isPaused()) break;
        auto why = format("its window hasn't been in front and no test tool used it for %.0f minutes", minutes);
        // Being idle is not enough to shut a kind down: headsUpStep must also answer true. Until
        // then the kind stays in the list of running devices and a later pass can ask again.
        if (h.headsUpStep(headsUpKey(kind), h.deviceWhat(kind), why, "Shut down", false)) {
            h.shutDownDevice(kind, format("unused for %.0f minutes", minutes));
            shut.insert(kind);
        }
    }

    // Announced shut-downs of kinds in use again, or gone, lapse.
    std::map<DeviceKind, double> idleFor;
    // Kinds without an idle time stay out of the map, which keeps "not known" apart from "idle for
    // 0 seconds".
    for (auto kind : deviceKindAllCases)
        if (auto seconds = state.usage.idleFor(kind, t)) idleFor[kind] = *seconds;
    std::set<std::string> due;
    for (auto kind : DeviceChoices::stillIdle(running, idleFor)) due.insert(headsUpKey(kind));
    for (const auto& lapsed : h.headsUp_.lapse("device:", due)) {
        h.headsUpOver(lapsed.id);
        h.logEvent(Event::Level::info,
                   "Not shutting down " + lapsed.what + " after all: it's in use again, or it's gone");
    }

    // The kinds already named go in and the updated set comes back, so only the fresh ones raise
    // an alert. Losing this set between passes would repeat the same suggestion on every pass.
    auto suggestions = DeviceChoices::suggest(running, state.usage.idleTooLong(h.config_.devices, t),
                                              h.config_.devices.stopIdle, state.suggested);
    state.suggested = suggestions.named;
    for (auto kind : suggestions.fresh)
        h.sendAlert(
            format("The %@ has been unused for %.0f minutes and keeps using memory and CPU. Shut it down; to have "
                   "Tolvar do this on its own, set config.json: devices.stopIdle to true.",
                   label(kind), minutes),
            false);

    std::vector<DeviceStatus> rows;
    for (auto kind : running) {             // a set of kinds is in raw-value order: the Android emulator first
        if (shut.contains(kind)) continue;  // just shut down: not listed again as running
        // Until the first look-up has come back, or for a kind started since, there is no entry
        // and the row gets an empty list of names.
        auto names = state.names.find(kind);
        rows.push_back(DeviceStatus{kind, names == state.names.end() ? std::vector<std::string>{} : names->second,
                                    state.usage.idleFor(kind, t).value_or(0), 0});
    }
    h.status_.devices = std::move(rows);

    // One look-up of names at a time: a slow tool must not pile up jobs behind it.
    if (state.readingNames) return;
    // Cleared only in setDeviceNames, so the job below has to return a function that calls it on
    // every path; otherwise names would never be looked up again.
    state.readingNames = true;
    bool emulatorRuns = running.contains(DeviceKind::androidEmulator);
    h.inBackground(false, [&h, running, emulatorRuns]() -> std::function<void()> {
        std::map<DeviceKind, std::vector<std::string>> names;
        for (auto kind : running)
            names[kind] =
                kind == DeviceKind::androidEmulator ? Devices::androidNames(emulatorRuns) : Devices::bootedSimulators();
        return [&h, names = std::move(names)]() mutable { h.setDeviceNames(std::move(names)); };
    });
}

// The front process is tried before the front app, and for each the short name before the
// identity's name; the first match wins. If neither pid is known, or no name fits, no device
// counts as in front.
std::optional<DeviceKind> Helper::frontDevice() {
    const auto& front = step<HangsStep>().state;
    for (const auto& pid : {front.frontProcess, front.frontApp}) {
        if (!pid) continue;
        if (auto kind = Devices::kind(std::nullopt, scanner_.shortName(*pid))) return kind;
        if (auto kind = Devices::kind(std::nullopt, scanner_.identity(*pid).name)) return kind;
    }
    return std::nullopt;
}

// Three records take the same time: the usage record behind idle shut-downs, this step's own map
// and the cleanup step's copy. Updating only some would let the two steps disagree about when a
// device was last used.
void Helper::noteDeviceInFront(DeviceKind kind, Date at) {
    step<DevicesStep>().state.usage.touch(kind, at);
    step<DevicesStep>().state.front[kind] = at;
    step<CleanupStep>().state.deviceFront[kind] = at;
}

// The whole map is replaced, not merged, so names of kinds that weren't running at the look-up
// disappear.
void Helper::setDeviceNames(std::map<DeviceKind, std::vector<std::string>> names) {
    auto& devices = step<DevicesStep>().state;
    devices.readingNames = false;
    devices.names = std::move(names);
}

std::string Helper::deviceWhat(DeviceKind kind) const {
    std::string what = "the " + std::string(label(kind));
    const auto& known = step<DevicesStep>().state.names;
    auto names = known.find(kind);
    if (names != known.end() && !names->second.empty()) what += " (" + joined(names->second, ", ") + ")";
    return what;
}

// Serves both the idle step and a request by hand. The job is only queued here, so the alert, the
// note and the removed status row don't wait for its outcome.
void Helper::shutDownDevice(DeviceKind kind, const std::string& why) {
    Date t = now();
    std::vector<std::string> names;
    auto& devices = step<DevicesStep>().state;
    if (auto found = devices.names.find(kind); found != devices.names.end()) names = found->second;
    // Restarts the idle time, so the next pass doesn't find the kind due again while it is still
    // closing.
    devices.usage.touch(kind, t);
    // A request by hand can arrive while an idle shut-down is announced; closing the announcement
    // here keeps it from being handled a second time.
    if (headsUp_.pending.contains(headsUpKey(kind))) headsUpOver(headsUpKey(kind));
    headsUp_.done(headsUpKey(kind));

    // The emulators seen by the last pass, each with its start, so that a pid taken over by another
    // process meanwhile is never signalled.
    std::vector<ProcessRef> emulators;
    if (kind == DeviceKind::androidEmulator)
        for (pid_t pid : Devices::androidEmulators(scanner_))
            if (auto process = control_->identify(pid)) emulators.push_back(*process);
    auto control = control_;
    inBackground(false, [kind, emulators, control]() -> std::function<void()> {
        Devices::shutDown(kind, emulators, *control);
        return nullptr;
    });

    std::string what(label(kind));
    if (!names.empty()) what += " (" + joined(names, ", ") + ")";
    sendAlert("Shut down " + what + ": " + why + ".", false);
    noteStopped(what, why);
    // Takes effect at once for a request. Within a pass the rows are rebuilt afterwards from the
    // earlier set of running kinds, which is why run keeps its own set of those shut down.
    std::erase_if(status_.devices, [&](const DeviceStatus& row) { return row.kind == kind; });
}

// ---------------------------------------------------------------------------------------------
// Requests: shutting a kind down, deleting a simulator or iPhone support files

void Helper::onShutDown(const Command& c) { shutDownDevice(c.device, "asked from " + asker_); }

void Helper::onDeleteSimulator(const Command& c) {
    // Read before the job is queued, so the background job needs no access to the scanner or the
    // settings.
    bool toolBusy = anyToolBusy(scanner_.busyNames(), config_.devices.inUseTools);
    std::string udid = c.text;
    inBackground(false, [this, udid, toolBusy]() -> std::function<void()> {
        auto [device, why] = Simulators::remove(udid, toolBusy);
        return [this, device = std::move(device), why = std::move(why)] {
            if (!device) {
                logEvent(Event::Level::info, "Didn't delete the simulator: " + why.value_or("it changed"));
                return;
            }
            // The clock is read when the result comes in, so the days since last use are counted
            // from the deletion, not from the request.
            Date t = now();
            auto what = format("iOS Simulator “%@” (%@, %.1f GB)", device->name, device->runtime, device->gb);
            std::string because = "deleted by you from Tolvar: not running";
            if (device->lastUsed) because += ", last used " + daysAgo(*device->lastUsed, t);
            because += "; its apps and data are gone, Xcode → Devices and Simulators makes a new one";
            noteStopped(what, because);
            logEvent(Event::Level::info, "Deleted " + what);
            sampler_.forgetDisk();
        };
    });
}

void Helper::onDeleteDeviceSupport(const Command& c) {
    std::string name = c.text;
    inBackground(false, [this, name]() -> std::function<void()> {
        auto [gb, why] = DeviceSupport::remove(name, expand(DeviceSupport::root));
        return [this, name, gb = gb, why = std::move(why)] {
            // No size means nothing was deleted: the reason is logged, and neither the note nor
            // forgetDisk is reached.
            if (!gb) {
                logEvent(Event::Level::info,
                         "Didn't delete the iPhone support files " + name + ": " + why.value_or("they changed"));
                return;
            }
            auto what = format("iPhone support files %@ (%.1f GB)", name, *gb);
            noteStopped(what,
                        "deleted by you from Tolvar: for an older iOS than that iPhone model has had since; Xcode "
                        "copies them again if one on that iOS is connected");
            logEvent(Event::Level::info, "Deleted " + what);
            sampler_.forgetDisk();
        };
    });
}

}  // namespace tolvar
