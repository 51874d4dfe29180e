#include "desktop/Desktop.hpp"

#include "desktop/DesktopOpen.hpp"
#include "desktop/SessionBus.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "hotkey/GlobalHotKey.hpp"
#include "notifier/BusNotifications.hpp"
#include "notifier/Notifier.hpp"
#include "platform/dispatch/MainQueue.hpp"

namespace tolvar {

Desktop::Desktop(MainQueue& main, std::shared_ptr<SerialQueue> brain, Helper& helper)
    : main_(main), brain_(std::move(brain)), helper_(helper) {}

Desktop::~Desktop() = default;

void Desktop::attach() {
    // Before the loop runs, so the hot key and the notifier are in place once the helper says it started.
    setUp();
    // The helper decides on the brain queue; what it shows goes to the main queue, in order.
    brain_->sync([this] {
        helper_.notify = [this](const std::string& text, bool sound, bool urgent,
                                const std::optional<std::string>& headsUp) {
            main_.async([this, text, sound, urgent, headsUp] { post(text, sound, urgent, headsUp); });
        };
    });
}

void Desktop::setUp() {
    std::string why;
    bus_ = SessionBus::open(main_, &why);
    // Without a session bus the helper's events are all it tells.
    notifier_ = std::make_unique<Notifier>(bus_ ? std::make_shared<BusNotifications>(*bus_) : nullptr);
    notifier_->answered = [this](const std::string& key, bool keep) {
        brain_->async([this, key, keep] { helper_.answerHeadsUp(key, keep); });
    };
    notifier_->openApp = [] { (void)openInDesktop(Paths::home()); };

    hotKey_ = GlobalHotKey::grab(
        main_, [this] { brain_->async([this] { helper_.freeMemoryFromMenu(); }); }, &noHotKey_);
}

void Desktop::tellWhatIsMissing() {
    if (hotKey_) return;
    brain_->async([this, noKey = noHotKey_] {
        helper_.logEvent(Event::Level::info, "Ctrl+Alt+Super+F does not free memory here: " + noKey);
    });
}

void Desktop::post(const std::string& text, bool sound, bool urgent, const std::optional<std::string>& headsUp) {
    if (notifier_) notifier_->notify(text, sound, urgent, headsUp);
}

}  // namespace tolvar
