#pragma once
#include <memory>
#include <optional>
#include <string>

namespace tolvar {

class Helper;
class MainQueue;
class SerialQueue;
class SessionBus;
class Notifier;
class GlobalHotKey;

// The helper's face on the desktop: the session bus, the notifier and the global hot key on the
// main queue, wired to the helper on the brain queue. Made once at start and kept for the life of the process.
class Desktop {
public:
    Desktop(MainQueue& main, std::shared_ptr<SerialQueue> brain, Helper& helper);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Connects and hooks the helper's notifications here; call on the main thread before the main
    // queue runs and before the helper starts.
    void attach();
    // Logs, on the brain queue, why the hot key is missing; call after queueing the helper's
    // start so that the event follows "Tolvar started" in the log.
    void tellWhatIsMissing();

private:
    void setUp();
    void post(const std::string& text, bool sound, bool urgent, const std::optional<std::string>& headsUp);

    MainQueue& main_;
    std::shared_ptr<SerialQueue> brain_;
    Helper& helper_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<GlobalHotKey> hotKey_;
    std::string noHotKey_;  // why the hot key could not be grabbed
};

}  // namespace tolvar
