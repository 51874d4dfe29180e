#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drill/ChangeTable.hpp"
#include "foundation/Date.hpp"
#include "platform/dispatch/DelayedTask.hpp"

namespace tolvar {

class FdSource;
class InotifyTree;
class SerialQueue;

// Listens for folder changes under the watched roots, at every depth the watch budget allows, and
// keeps the change table (cut to its depth): changes are gathered for `latency` seconds, then
// noted with one clock reading; the table is saved at most
// once an hour while changes arrive, and when the watcher stops. The helper's own home folder
// never counts. Everything that touches the table runs on the watcher's queue.
class FolderWatch {
public:
    static constexpr double saveEvery = 3600;
    // Most folders watched at once, well below the system's per-user limit.
    static constexpr std::size_t watchBudget = 8192;

    // queue: the queue to run on (tests hand a manual one); none: a "tolvar.folders" queue of its own.
    FolderWatch(std::vector<std::string> roots, std::string file, SerialQueue* queue = nullptr,
                std::function<Date()> clock = &Date::now, std::size_t budget = watchBudget);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void start(double latency);
    void stop();
    bool isRunning() const;
    // The entries changed at or after `since`, newest first, after every event already seen.
    std::vector<ChangeTable::Entry> changed(Date since);

    const std::vector<std::string>& ignoring() const { return ignoring_; }

    // Where the watcher says, once, that it could not watch every folder (on its queue).
    void tellWith(std::function<void(const std::string& text)> tell) { tell_ = std::move(tell); }

private:
    template <class F>
    auto onQueue(F&& f);
    void drainEvents();
    void flush();
    void save();
    void tellIfBudgetSpent();

    std::unique_ptr<SerialQueue> ownQueue_;
    SerialQueue* queue_;
    std::function<Date()> clock_;
    std::size_t budget_;
    std::vector<std::string> roots_;
    std::vector<std::string> ignoring_;
    std::string file_;
    ChangeTable table_;
    Date lastSave_;
    double latency_ = 60;
    std::unique_ptr<InotifyTree> tree_;
    std::unique_ptr<FdSource> source_;
    std::set<std::string> pending_;
    std::function<void(const std::string&)> tell_;
    bool toldBudget_ = false;
    DelayedTask flushTask_;
};

}  // namespace tolvar
