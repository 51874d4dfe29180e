/*
 * Runs looks, moves to the Trash and ejects as jobs on a queue of its own, and takes each result
 * in on the brain queue. Each operation is a pair: scan and finish, trash and trashed, eject and
 * ejected. The first half queues slow work on copied input, and the second updates the report and
 * calls the callbacks. The flags `looking_` and `working_` are set before queueing and cleared in
 * the second half, which is what limits each kind of work to one at a time. A finished look can
 * itself lead to a move, through tell.
 */
#include "installers/InstallerWatcher.hpp"

#include <cstdio>
#include <cstdlib>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/PathNames.hpp"
#include "platform/dispatch/QueuedWork.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The function pointer lets one sum serve both plain installers and the pairs that a move gives
// back. An empty list gives 0.
template <class T>
std::int64_t totalBytes(const std::vector<T>& items, std::int64_t (*bytesOf)(const T&)) {
    std::int64_t total = 0;
    for (const auto& item : items) total += bytesOf(item);
    return total;
}

std::int64_t installerBytes(const Installer& i) { return i.bytes; }
std::int64_t movedBytes(const std::pair<Installer, std::string>& m) { return m.first.bytes; }

}  // namespace

// The constructor is private, so std::make_shared cannot be used here. The object must be held by
// a shared_ptr, because inQueue relies on weak_from_this.
std::shared_ptr<InstallerWatcher> InstallerWatcher::make(Setup setup) {
    return std::shared_ptr<InstallerWatcher>(new InstallerWatcher(std::move(setup)));
}

InstallerWatcher::InstallerWatcher(Setup setup) : setup_(std::move(setup)) {
    trash_ = setup_.trash ? setup_.trash : std::make_shared<FreedesktopTrash>();
    if (setup_.cacheFile.empty()) setup_.cacheFile = InstallerCache::file();
    if (setup_.noticesFile.empty()) setup_.noticesFile = Paths::notices();
    // Without a brain queue nothing runs until runUntilIdle is called, so a test decides when a
    // look or an act happens.
    queue_ = setup_.brain ? std::make_shared<SerialQueue>("tolvar.installers")
                          : std::make_shared<SerialQueue>("tolvar.installers", SerialQueue::Manual{});
}

InstallerWatcher::~InstallerWatcher() = default;

void InstallerWatcher::stop() { queue_->stop(); }

void InstallerWatcher::runUntilIdle() {
    if (queue_->isManual()) queue_->runUntilIdle();
}

// The job does the slow part and returns a closure for the part that touches the report and the
// flags. Jobs here may keep a raw pointer to the watcher in that closure, since it runs only while
// the watcher exists.
void InstallerWatcher::inQueue(std::function<std::function<void()>(InstallerWatcher&)> job) {
    queueWork<InstallerWatcher>(*queue_, setup_.brain, weak_from_this(), std::move(job));
}

// ---- looking -----------------------------------------------------------------------------------

void InstallerWatcher::refresh(const Config& config) {
    Config::TidyMode mode = config.tidy.installers;
    // The callback fires only if there was a report to drop, so repeated refreshes with the
    // setting off announce it once.
    if (mode == Config::TidyMode::off) {
        // The cache and what was told stay for when the setting comes back.
        if (report_) {
            report_.reset();
            changed(std::nullopt);
        }
        return;
    }
    if (looking_) return;
    // Set before queueing and cleared in finish, so a refresh that comes between the two does not
    // queue a second look.
    looking_ = true;
    scan(mode);
}

void InstallerWatcher::scan(Config::TidyMode mode) {
    inQueue([mode](InstallerWatcher& self) -> std::function<void()> {
        // `cache_` is read here only while a look is under way; it is written only when the look
        // is taken in, on the brain queue.
        InstallerCache working = self.cache_ ? *self.cache_ : InstallerCache::load(self.setup_.cacheFile);
        // The scan updates `working` in place. This untouched copy shows afterwards whether
        // anything changed, so that an unchanged cache is not written to disk again.
        InstallerCache before = working;
        // The person's folders are read when first looked at, not when the helper is made.
        if (self.setup_.downloads.empty()) self.setup_.downloads = Installers::downloads();
        if (self.setup_.appFolders.empty()) self.setup_.appFolders = Installers::appFolders();
        auto report = Installers::scan(self.setup_.downloads, self.setup_.appFolders, working, self.setup_.system,
                                       self.setup_.clock());
        if (!(working == before)) (void)working.save(self.setup_.cacheFile);  // the next look tries again
        InstallerWatcher* watcher = &self;
        // The closure is mutable so that the report and the cache can be moved on into finish
        // instead of copied.
        return [watcher, report = std::move(report), working = std::move(working), mode]() mutable {
            watcher->finish(std::move(report), std::move(working), mode);
        };
    });
}

// Takes a look's result in. The flag is cleared and the report stored before the callbacks run, so
// a callback that asks for the report or starts another look finds the new state.
void InstallerWatcher::finish(InstallerReport report, InstallerCache cache, Config::TidyMode mode) {
    cache_ = std::move(cache);
    looking_ = false;
    if (std::getenv("TOLVAR_PROFILE")) {
        std::printf("PROFILE installers: %.3f s, %lld opened, %zu found\n", report.seconds,
                    static_cast<long long>(report.opened), report.installers.size());
        std::fflush(stdout);
    }
    report_ = report;
    changed(report_);
    // Comes after `changed`, so the new report is shown before an alert or an automatic move that
    // follows from it.
    tell(report, mode);
}

// One path not told before is enough to alert about the whole list, including those told earlier.
// All paths are then added to `told`, so the same list gives nothing next time.
std::optional<std::string> InstallerWatcher::alertText(const std::vector<Installer>& list, bool offerAuto,
                                                       std::set<std::string>& told) {
    bool anyNew = false;
    for (const auto& installer : list)
        if (!told.count(installer.path)) anyNew = true;
    if (!anyNew) return std::nullopt;
    for (const auto& installer : list) told.insert(installer.path);

    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.size() && i < 3; ++i) names.push_back(list[i].name());
    std::string named = joined(names, ", ");
    // At most three names are spelled out. With five installers the text names three and ends in
    // "and 2 more"; with exactly three nothing is added.
    if (list.size() >= 4) named += " and " + std::to_string(list.size() - 3) + " more";
    return format("%d installer%@ in Downloads for apps you already have (%@): %@. They can go to the Trash.%@",
                  list.size(), plural(list.size()), Installers::sizeText(totalBytes(list, installerBytes)), named,
                  offerAuto ? " To have Tolvar do it on its own: config.json: tidy.installers set to auto." : "");
}

// In alert mode the message covers exact and named matches together. In automatic mode exact
// matches go to trash and only the named ones are alerted, since a match by name alone is left for
// the person to decide.
void InstallerWatcher::tell(const InstallerReport& report, Config::TidyMode mode) {
    std::vector<Installer> list;
    if (mode == Config::TidyMode::alert) {
        list = report.exact();
    } else if (mode == Config::TidyMode::auto_) {
        // These paths are not added to `told_`, so if the setting later changes to alert, exact
        // matches still in Downloads are told then.
        auto exact = report.exact();
        // While automatic actions are paused, exact matches are neither moved nor mentioned.
        if (!exact.empty() && !paused()) trash(std::move(exact), false);
    }
    for (auto& installer : report.named()) list.push_back(std::move(installer));
    if (auto text = alertText(list, mode == Config::TidyMode::alert, told_)) alert(*text);
}

// ---- acting ------------------------------------------------------------------------------------

void InstallerWatcher::perform(InstallerAction action) {
    if (!report_) return;
    switch (action) {
        case InstallerAction::trash: trash(report_->exact(), true); break;
        case InstallerAction::trashNamed: trash(report_->named(), true); break;
        case InstallerAction::eject: eject(report_->mounted); break;
    }
}

// Shared by automatic moves and the person's requests; `byUser` travels with the job so that
// trashed can choose the wording and the channel. An empty list returns before `working_` is set,
// as no result would come to clear it.
void InstallerWatcher::trash(std::vector<Installer> installers, bool byUser) {
    if (working_ || installers.empty()) return;
    working_ = true;
    inQueue([installers = std::move(installers), byUser](InstallerWatcher& self) -> std::function<void()> {
        auto moved = Installers::trash(installers, self.setup_.system, *self.trash_, self.setup_.clock());
        InstallerWatcher* watcher = &self;
        return [watcher, moved = std::move(moved), byUser] { watcher->trashed(moved, byUser); };
    });
}

std::string InstallerWatcher::movedText(const std::vector<std::pair<Installer, std::string>>& moved) {
    return format(
        "Moved %d installer%@ for apps you already have to the Trash (%@). Restore in the Trash brings one "
        "back.",
        moved.size(), plural(moved.size()), Installers::sizeText(totalBytes(moved, movedBytes)));
}

void InstallerWatcher::trashed(const std::vector<std::pair<Installer, std::string>>& moved, bool byUser) {
    working_ = false;
    // Installers::trash gives back only what it moved, which may be nothing. The person is told
    // because they asked; an automatic attempt ends silently and leaves the report as it was.
    if (moved.empty()) {
        if (byUser) event(Event::Level::info, "No installer was moved: each had changed, was opened, or is open now");
        return;
    }
    std::vector<std::string> items;
    for (const auto& [installer, where] : moved)
        items.push_back(installer.name() + " (" + installer.app + " is installed)");
    std::string what = format("%d installer%@ from Downloads (%@): %@", moved.size(), plural(moved.size()),
                              Installers::sizeText(totalBytes(moved, movedBytes)), joined(items, ", "));
    std::string why = std::string(byUser ? "moved to the Trash by you from Tolvar" : "moved to the Trash on its own") +
                      ": the app each one installs is already installed, and none was opened for a day. They're in the "
                      "Trash: the file manager \u2192 Trash \u2192 Restore brings one back";
    // The files are already in the Trash by now, so a failure to record the notice is only a
    // warning and the move is still announced.
    if (Outcome kept = Notices::record(what, why, std::nullopt, setup_.clock(), setup_.noticesFile); !kept)
        event(Event::Level::warning, "Couldn't add to the list of stopped programs: " + kept.why());
    std::string message = movedText(moved);
    // A move the person asked for is an event; one made on its own is an alert, as they may not
    // expect it.
    if (byUser)
        event(Event::Level::info, message);
    else
        alert(message);
    // A look may have replaced the report, or the setting dropped it, while the move ran. Entries
    // are therefore removed by path from whatever report is current, not by their place in the old
    // list.
    if (report_) {
        std::set<std::string> gone;
        for (const auto& [installer, where] : moved) gone.insert(installer.path);
        std::erase_if(report_->installers, [&](const Installer& i) { return gone.count(i.path) > 0; });
        changed(report_);
    }
}

// Shares `working_` with trash, so an eject and a move never overlap.
void InstallerWatcher::eject(std::vector<MountedInstaller> mounted) {
    if (working_ || mounted.empty()) return;
    working_ = true;
    inQueue([mounted = std::move(mounted)](InstallerWatcher& self) -> std::function<void()> {
        auto done = Installers::eject(mounted, self.setup_.system);
        InstallerWatcher* watcher = &self;
        return [watcher, done = std::move(done)] { watcher->ejected(done); };
    });
}

void InstallerWatcher::ejected(const std::vector<MountedInstaller>& done) {
    working_ = false;
    if (done.empty()) {
        event(Event::Level::info, "No installer disk image was ejected: they're in use");
    } else {
        std::vector<std::string> names;
        for (const auto& m : done) names.push_back(lastComponent(m.mountPoint));
        event(Event::Level::info, "Ejected " + joined(names, ", "));
    }
    // Images that stayed mounted remain in the report and can be ejected by a later request. The
    // mount point is the key here, as the path is for moved installers.
    if (report_) {
        std::set<std::string> gone;
        for (const auto& m : done) gone.insert(m.mountPoint);
        std::erase_if(report_->mounted, [&](const MountedInstaller& m) { return gone.count(m.mountPoint) > 0; });
        changed(report_);
    }
}

}  // namespace tolvar
