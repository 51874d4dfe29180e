#include "helper/Helper.hpp"

#include <cstdio>

#include "foundation/ConfigKeys.hpp"
#include "foundation/EnumText.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {
constexpr long long eventLogCap = 5'000'000;
constexpr long long metricsCap = 3'000'000;
constexpr size_t eventsKept = 60;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Events, alerts, the status file

void Helper::logEvent(Event::Level level, const std::string& rawText) {
    // Event texts carry names and titles from other programs: one line each, always.
    std::string text = Notices::oneLine(rawText);
    Event event{now(), level, text};
    status_.events.insert(status_.events.begin(), event);
    if (status_.events.size() > eventsKept) status_.events.resize(eventsKept);
    // A line that cannot be written has nowhere better to go: standard output below still has it.
    (void)appendLine(isoDate(event.at) + " [" + std::string(enumText(level)) + "] " + text, Paths::events(),
                     eventLogCap);
    std::printf("[%s] %s\n", std::string(enumText(level)).c_str(), text.c_str());
    std::fflush(stdout);
}

void Helper::sendAlert(const std::string& text, bool sound) {
    logEvent(Event::Level::alert, text);
    if (config_.alerts.notifications && notify) notify(text, sound, NoticeKind::alert, std::nullopt);
}

// The urgent window is a critical notification on this desktop: with both settings on, one.
void Helper::sendUrgent(const std::string& text) {
    logEvent(Event::Level::alert, text);
    // The panel's notification stands for both: one notification, not two.
    if (config_.alerts.urgentWindow && showUrgent)
        showUrgent(text);
    else if ((config_.alerts.notifications || config_.alerts.urgentWindow) && notify)
        notify(text, false, NoticeKind::urgent, std::nullopt);
}

void Helper::saveStatus() {
    Date t = now();
    status_.updated = t;
    // The command line tells which settings are in force while config.json does not read.
    status_.onDefaults = servicesOnHold_ ? std::optional<bool>(true) : std::nullopt;
    (void)status_.save(Paths::status());  // the next due write tries again
    lastSave_ = {t, status_.essentials()};
}

bool Helper::statusSaveDue(Date t) const {
    if (t - lastSave_.first >= 119) return true;
    return status_.essentials() != lastSave_.second;
}

void Helper::publishIfChanged() {
    Status copy = status_;
    copy.updated = Date{-1e12};
    copy.wakeups.reset();
    if (published_ && published_->first == copy && published_->second == config_) return;
    published_ = std::make_pair(std::move(copy), config_);
    if (publish) publish(status_, config_);
}

void Helper::flushMetrics() {
    if (pendingMetrics_.empty()) return;
    std::string joined;
    for (size_t i = 0; i < pendingMetrics_.size(); ++i) {
        if (i) joined += '\n';
        joined += pendingMetrics_[i];
    }
    (void)appendLine(joined, Paths::metrics(), metricsCap);  // activity points are dropped after one try
    pendingMetrics_.clear();
}

void Helper::saveConfig() {
    if (holdingSaves_) {
        configSaveDue_ = true;
        return;
    }
    const std::string path = Paths::config();
    // Changed since it was last read: it may have become unreadable meanwhile.
    if (configFileDate(path) != configDate_) noteConfigRead(Config::load(path).read);
    // Never written over unread: the user's services and settings may still be in it. A file that
    // does not read is moved aside first; one that cannot be read at all is not written over.
    std::string movedTo;
    Outcome saved = config_.save(path, &movedTo);
    if (!movedTo.empty())
        logEvent(Event::Level::warning,
                 "Moved the settings file that could not be read to " + movedTo + " before saving the settings");
    if (!saved) {
        logEvent(Event::Level::warning, "Couldn't save the settings: " + saved.why());
        return;
    }
    configUnreadable_.reset();
    configDate_ = configFileDate(path);
}

void Helper::noteConfigRead(const Outcome& read) {
    if (read) {
        configUnreadable_.reset();
        return;
    }
    configUnreadable_ = read.why();
    // A helper that started on a file that didn't read has no good settings to keep: its defaults.
    const std::string goesOn = servicesOnHold_ ? "Tolvar goes on with its defaults: the services in the file don't "
                                                 "start"
                                               : "Tolvar goes on as it is: the services it runs keep running and "
                                                 "none starts anew";
    logEvent(Event::Level::warning, "The settings could not be read (" + read.why() + "), so " + goesOn +
                                        " until the file reads; before it saves settings, the file is moved aside "
                                        "to " +
                                        asidePath(Paths::config()) + " or a free name beside it");
}

void Helper::noteDefaultsInForce(const std::string& why) {
    configUnreadable_ = why;
    auto acting = ConfigKeys::automaticActions(config_);
    std::string text =
        "The settings could not be read (" + why + "), so Tolvar runs on its defaults until the file reads";
    text += acting.empty() ? ", which act on nothing on their own"
                           : "; with them, Tolvar acts on its own by " + joined(acting, ", ");
    text +=
        ". The services in the file don't start until it reads; before it saves settings, the file is moved "
        "aside to " +
        asidePath(Paths::config()) + " or a free name beside it";
    logEvent(Event::Level::warning, text);
}

void Helper::noteUnknownKeys() {
    FileRead read = readBounded(Paths::config(), Config::fileLimit);
    auto unknown = read.ok() ? ConfigKeys::unknown(read.bytes) : std::vector<std::string>{};
    if (unknown == unknownKeysTold_) return;
    unknownKeysTold_ = unknown;
    if (unknown.empty()) return;
    logEvent(Event::Level::warning, "config.json has " + std::string(unknown.size() == 1 ? "a key" : "keys") +
                                        " Tolvar doesn't know, so it ignores " + (unknown.size() == 1 ? "it" : "them") +
                                        " (a misspelt name?): " + joined(unknown, ", "));
}

void Helper::noteNoSetup() {
    FileRead read = readBounded(Paths::config(), Config::fileLimit);
    auto on = read.ok() ? ConfigKeys::onWithoutSetup(read.bytes) : std::vector<std::string>{};
    if (on == noSetupTold_) return;
    noSetupTold_ = on;
    if (on.empty()) return;
    logEvent(Event::Level::info,
             "config.json has no \"setup\" section, so Tolvar reads it as set up before that section existed, "
             "which turns on " +
                 joined(on, ", ") +
                 ". Each turns off with its key in the file set to false (care.cleanCachesBelowGB to 0); with "
                 "\"setup\": {\"done\": true} in the file all of them are off unless it turns them on");
}

// The notice file is where a person looks up what was stopped and why; a write that failed is said.
void Helper::noteStopped(const std::string& what, const std::string& why, const std::optional<std::string>& startedBy) {
    if (Outcome kept = Notices::record(what, why, startedBy, now(), Paths::notices()); !kept)
        logEvent(Event::Level::warning, "Couldn't add to the list of stopped programs: " + kept.why());
}

}  // namespace tolvar
