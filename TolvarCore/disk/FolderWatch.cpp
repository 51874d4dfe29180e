/*
 * Turns folder events into dated rows of a change table. The descriptor source calls drainEvents,
 * which gathers the touched folders in a set, and a delayed flush notes the whole set in the table
 * and saves it when the last save is old enough. Asking for changes or stopping runs the same
 * drain and flush at once, so neither overlooks what is still waiting. start, stop and changed go
 * through onQueue, because the set and the table have no lock of their own.
 */
#include "disk/FolderWatch.hpp"

#include "foundation/Paths.hpp"
#include "platform/FileSystem.hpp"
#include "platform/InotifyTree.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

FolderWatch::FolderWatch(std::vector<std::string> roots, std::string file, SerialQueue* queue,
                         std::function<Date()> clock, std::size_t budget)
    : queue_(queue), clock_(std::move(clock)), budget_(budget), roots_(std::move(roots)), file_(std::move(file)) {
    if (queue_ == nullptr) {
        ownQueue_ = std::make_unique<SerialQueue>("tolvar.folders");
        queue_ = ownQueue_.get();
    }
    ignoring_ = {FileSystem::realPath(Paths::home())};
    table_ = ChangeTable::load(file_);
    lastSave_ = clock_();
}

FolderWatch::~FolderWatch() {
    // The source must go before the tree that owns its descriptor.
    flushTask_.cancel();
    if (source_) source_->cancel();
    source_.reset();
    if (ownQueue_) ownQueue_->stop();
}

// A manual queue (tests) is run by its caller's thread, so work for it runs inline.
template <class F>
auto FolderWatch::onQueue(F&& f) {
    if (queue_->isManual()) return f();
    return queue_->sync(std::forward<F>(f));
}

void FolderWatch::start(double latency) {
    onQueue([&] {
        if (tree_) return;
        latency_ = latency;
        // Both objects stay local until each has proved usable, so a failed attempt leaves tree_
        // null and a later start can try again.
        auto tree = std::make_unique<InotifyTree>(roots_, budget_, ignoring_);
        if (!tree->open()) return;
        auto source = std::make_unique<FdSource>(*queue_, tree->fd(), FdSource::readable);
        if (!source->isValid()) return;
        source->setHandler([this](unsigned) { drainEvents(); });
        tree_ = std::move(tree);
        source_ = std::move(source);
        source_->resume();
        tellIfBudgetSpent();
    });
}

void FolderWatch::stop() {
    onQueue([&] {
        if (!tree_) return;
        drainEvents();
        flushTask_.cancel();
        flush();
        source_->cancel();
        source_.reset();
        tree_.reset();
        save();
    });
}

bool FolderWatch::isRunning() const { return tree_ != nullptr; }

void FolderWatch::drainEvents() {
    if (!tree_) return;
    tree_->drain([this](const std::string& folder) { pending_.insert(folder); });
    tellIfBudgetSpent();
    // A timer already pending is left alone, so a steady stream of events cannot push the flush
    // back. With a latency of 60, a folder seen at second 0 is noted at about second 60 even if
    // another arrives at second 50.
    if (!pending_.empty() && !flushTask_.isPending()) flushTask_ = queue_->after(latency_, [this] { flush(); });
}

void FolderWatch::tellIfBudgetSpent() {
    if (toldBudget_ || !tree_->budgetSpent()) return;
    toldBudget_ = true;
    if (tell_)
        tell_("Folder watching reached its limit at " + std::to_string(tree_->watchCount()) +
              " folders: changes in the folders beyond them are not seen");
}

void FolderWatch::flush() {
    if (pending_.empty()) return;
    const Date now = clock_();
    for (const auto& folder : pending_) table_.note(folder, roots_, ignoring_, now);
    pending_.clear();
    if (now - lastSave_ >= saveEvery) save();
}

void FolderWatch::save() {
    // Stamped before the attempt, so after a failed save flush also waits saveEvery seconds before
    // trying again.
    lastSave_ = clock_();
    (void)table_.save(file_);  // a failed save is tried again at the next one; the table stays in memory
}

std::vector<ChangeTable::Entry> FolderWatch::changed(Date since) {
    return onQueue([&] {
        drainEvents();
        flushTask_.cancel();
        flush();
        return table_.changed(since);
    });
}

}  // namespace tolvar
