#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/InstallerCache.hpp"
#include "cleanup/InstallerReport.hpp"
#include "cleanup/Installers.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/InstallerAction.hpp"
#include "status/Event.hpp"

namespace tolvar {

class SerialQueue;
class Trash;

// The helper's watch over installers in Downloads: looks for installers of programs already
// installed on a queue of its own, keeps the newest report, tells the person once about what it
// has not told before, moves exact matches to the Trash on its own when the setting says so, and
// carries out what the person asks. At most one look and one action at a time; a request that
// comes while one runs is dropped. Everything but the look and the acts runs on the brain queue.
class InstallerWatcher : public std::enable_shared_from_this<InstallerWatcher> {
public:
    struct Setup {
        Installers::System system = Installers::System::live();
        std::shared_ptr<Trash> trash;         // empty: the freedesktop Trash
        std::string downloads;                // empty: the person's Downloads
        std::vector<std::string> appFolders;  // empty: the usual places
        std::string cacheFile;                // empty: "installers-cache.json" in the home folder
        std::string noticesFile;              // empty: the notice file in the home folder
        std::function<Date()> clock = Date::now;
        // Where results are taken in. Without one (tests) the watcher's own queue is manual and
        // results are taken in on the thread that runs it.
        std::shared_ptr<SerialQueue> brain;
    };

    static std::shared_ptr<InstallerWatcher> make(Setup setup);
    ~InstallerWatcher();
    InstallerWatcher(const InstallerWatcher&) = delete;
    InstallerWatcher& operator=(const InstallerWatcher&) = delete;

    // Starts a look, or drops the report when the setting is off.
    void refresh(const Config& config);
    // Carries out what the person asked.
    void perform(InstallerAction action);
    // Takes no more work; what is queued still runs.
    void stop();
    // Tests: runs the queued looks and acts and takes their results in.
    void runUntilIdle();

    std::function<void(const std::string&)> alert = [](const std::string&) {};
    std::function<void(Event::Level, const std::string&)> event = [](Event::Level, const std::string&) {};
    std::function<void(const std::optional<InstallerReport>&)> changed = [](const std::optional<InstallerReport>&) {};
    std::function<bool()> paused = [] { return false; };

    const std::optional<InstallerReport>& report() const { return report_; }
    bool looking() const { return looking_; }
    bool working() const { return working_; }

    // The alert about installers not told before, or nothing when every one was told already
    // (then `told` is left as it is).
    static std::optional<std::string> alertText(const std::vector<Installer>& list, bool offerAuto,
                                                std::set<std::string>& told);
    // What the event or alert says after a move to the Trash.
    static std::string movedText(const std::vector<std::pair<Installer, std::string>>& moved);

private:
    explicit InstallerWatcher(Setup setup);

    void scan(Config::TidyMode mode);
    void finish(InstallerReport report, InstallerCache cache, Config::TidyMode mode);
    void tell(const InstallerReport& report, Config::TidyMode mode);
    void trash(std::vector<Installer> installers, bool byUser);
    void trashed(const std::vector<std::pair<Installer, std::string>>& moved, bool byUser);
    void eject(std::vector<MountedInstaller> mounted);
    void ejected(const std::vector<MountedInstaller>& ejected);
    // Runs `job` on the watcher's queue and what it gives back on the brain queue, both only
    // while the watcher still exists.
    void inQueue(std::function<std::function<void()>(InstallerWatcher&)> job);

    Setup setup_;
    std::shared_ptr<Trash> trash_;
    std::shared_ptr<SerialQueue> queue_;
    std::optional<InstallerReport> report_;
    std::optional<InstallerCache> cache_;
    bool looking_ = false;
    bool working_ = false;
    std::set<std::string> told_;
};

}  // namespace tolvar
