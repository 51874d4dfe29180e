#include "helper/Helper.hpp"
#include "installers/InstallerWatcher.hpp"
#include "platform/dispatch/TimerSource.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Installers in Downloads: the watcher works on its own queue and reports back here.

namespace {
// Until the disk's rounds ask for looks, the helper asks this often (a disk round's interval).
constexpr double installersEverySeconds = 21'600;
}  // namespace

std::shared_ptr<InstallerWatcher> Helper::newInstallerWatcher(const std::shared_ptr<SerialQueue>& brain) {
    InstallerWatcher::Setup setup;
    setup.brain = brain;
    return InstallerWatcher::make(std::move(setup));
}

void Helper::wireInstallers() {
    // The watcher lives as long as the helper and calls back only on the brain queue.
    installers_->alert = [this](const std::string& text) { sendAlert(text, false); };
    installers_->event = [this](Event::Level level, const std::string& text) { logEvent(level, text); };
    installers_->changed = [this](const std::optional<InstallerReport>& report) {
        status_.installers = report;
        saveStatus();
    };
    installers_->paused = [this] { return isPaused(); };
    refreshInstallers();
    if (queue_) {
        installersTimer_ = std::make_unique<TimerSource>(*queue_);
        installersTimer_->setHandler([this] { refreshInstallers(); });
        installersTimer_->schedule(installersEverySeconds, installersEverySeconds, 60);
        installersTimer_->resume();
    }
}

void Helper::refreshInstallers() { installers_->refresh(config_); }

void Helper::stopInstallers() {
    installersTimer_.reset();
    installers_->stop();
}

void Helper::onInstallers(const Command& c) { installers_->perform(c.action); }

}  // namespace tolvar
