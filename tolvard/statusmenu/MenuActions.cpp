// What each choice of the status menu does.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/AutoPause.hpp"
#include "foundation/Paths.hpp"
#include "statusmenu/Alerts.hpp"
#include "statusmenu/StatusMenu.hpp"

namespace tolvar {

namespace {

// A service id that names a log file of its own: no path, no "..", no control character.
bool plainId(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    return std::none_of(id.begin(), id.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool regularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Which member carries out each item's action.
const std::map<std::string, StatusMenu::Action>& StatusMenu::actions() {
    static const std::map<std::string, Action> table = {
        {"restart:", &StatusMenu::restart},
        {"stop:", &StatusMenu::stop},
        {"start:", &StatusMenu::start},
        {"openLog:", &StatusMenu::openLog},
        {"keepRunning:", &StatusMenu::keepRunning},
        {"stopNow:", &StatusMenu::stopNow},
        {"freeNow", &StatusMenu::freeNow},
        {"stopChoice:", &StatusMenu::stopChoice},
        {"forceQuitApp:", &StatusMenu::forceQuitApp},
        {"keepAllWeek", &StatusMenu::keepAllWeek},
        {"keepItem:", &StatusMenu::keepItem},
        {"pauseFor:", &StatusMenu::pauseFor},
        {"pauseMore", &StatusMenu::pauseMore},
        {"resume", &StatusMenu::resume},
        {"goAway:", &StatusMenu::goAway},
        {"back", &StatusMenu::back},
        {"openApp", &StatusMenu::openApp},
        {"openSettings", &StatusMenu::openSettings},
    };
    return table;
}

void StatusMenu::choose(const MenuItem& item) {
    if (auto found = actions().find(item.action); found != actions().end()) (this->*(found->second))(item);
}

void StatusMenu::restart(const MenuItem& item) { send(Command::restart(item.argument)); }
void StatusMenu::stop(const MenuItem& item) { send(Command::stop(item.argument)); }
void StatusMenu::start(const MenuItem& item) { send(Command::start(item.argument)); }
void StatusMenu::keepRunning(const MenuItem& item) { send(Command::keepRunning(item.argument)); }
void StatusMenu::stopNow(const MenuItem& item) { send(Command::stopNow(item.argument)); }
void StatusMenu::keepAllWeek(const MenuItem&) { send(Command::keepAllSoon(7)); }
void StatusMenu::back(const MenuItem&) { send(Command::plain(Command::Kind::back)); }

void StatusMenu::freeNow(const MenuItem&) {
    if (world_.freeMemory) world_.freeMemory();
}

void StatusMenu::openLog(const MenuItem& item) {
    if (!world_.open) return;
    // Only a regular file of the logs folder opens; anything else shows the folder.
    std::string log = plainId(item.argument) ? Paths::serviceLog(item.argument) : std::string();
    world_.open(!log.empty() && regularFile(log) ? log : Paths::logs());
}

void StatusMenu::openApp(const MenuItem&) {
    // There is no app apart from the helper: its folder is what there is to look at.
    if (world_.open) world_.open(Paths::home());
}

void StatusMenu::openSettings(const MenuItem&) {
    if (world_.open) world_.open(Paths::config());
}

void StatusMenu::keepItem(const MenuItem& item) {
    auto bar = item.argument.find('|');
    if (bar == std::string::npos) return;
    auto days = number(item.argument.substr(0, bar));
    if (!days) return;
    send(Command::keepFor(*days, item.argument.substr(bar + 1)));
}

void StatusMenu::goAway(const MenuItem& item) {
    if (auto days = number(item.argument)) send(Command::away(*days));
}

void StatusMenu::pauseFor(const MenuItem& item) {
    std::int64_t minutes = 60;
    if (item.argument == "morning")
        minutes = AutoPause::minutesUntilMorning(world_.clock());
    else if (auto n = number(item.argument))
        minutes = *n;
    pause(minutes);
}

void StatusMenu::pauseMore(const MenuItem&) {
    std::int64_t left = 0;
    if (latest_.status.pausedUntil)
        left =
            std::max<std::int64_t>(0, static_cast<std::int64_t>((*latest_.status.pausedUntil - world_.clock()) / 60));
    pause(std::min<std::int64_t>(left + 60, AutoPause::longestMinutes));
}

void StatusMenu::pause(std::int64_t minutes) {
    // Shown at once; the helper's next publish brings its own view of the pause.
    std::int64_t held = std::clamp<std::int64_t>(minutes, 1, AutoPause::longestMinutes);
    latest_.status.pausedUntil = world_.clock() + static_cast<double>(held) * 60;
    shownHealth_.reset();
    drawIcon(latest_.status.health(latest_.config));
    rebuild();
    send(Command::pause(minutes));
}

void StatusMenu::resume(const MenuItem&) {
    latest_.status.pausedUntil.reset();
    shownHealth_.reset();
    drawIcon(latest_.status.health(latest_.config));
    rebuild();
    send(Command::plain(Command::Kind::resume));
}

void StatusMenu::stopChoice(const MenuItem& item) {
    auto choices = StrugglingMenu::stops(latest_.status.freeChoices, world_.clock());
    auto found =
        std::find_if(choices.begin(), choices.end(), [&](const FreeChoice& c) { return c.id == item.argument; });
    if (found == choices.end() || !world_.alerts) return;
    FreeChoice choice = *found;
    Date offered = latest_.status.freeChoices->at;
    auto [title, detail] = StrugglingMenu::stopQuestion(choice);
    confirm(Confirmation{title, detail, "Stop"}, std::nullopt, offered, [this, choice, offered](bool confirmed) {
        if (!confirmed || choice.pids.empty()) return;
        // An answer given once the offer is stale acts on nothing: what runs may have changed.
        if (!FreeChoices{offered, {}}.fresh(world_.clock())) {
            tell("Didn't stop " + choice.title +
                 ": the offer was more than 5 minutes old when you answered, and what runs may have changed "
                 "since. Free Memory Now in Tolvar's menu makes a fresh one.");
            return;
        }
        // Each process goes with its start as offered, so one that took a pid since is left alone.
        if (choice.kind == FreeChoice::Kind::aiServer)
            send(choice.starts.empty() ? Command::stopAIServer(choice.pids.front())
                                       : Command::stopAIServer(choice.pids.front(), choice.starts.front()));
        else if (choice.kind == FreeChoice::Kind::dev)
            send(Command::stopWork(choice.pids, choice.starts));
    });
}

void StatusMenu::tell(const std::string& text) {
    if (world_.tell) world_.tell(text);
}

void StatusMenu::forceQuitApp(const MenuItem& item) {
    auto pid = number(item.argument);
    if (!pid || *pid < std::numeric_limits<std::int32_t>::min() || *pid > std::numeric_limits<std::int32_t>::max())
        return;
    auto offer = quitOffers_.find(static_cast<std::int32_t>(*pid));
    auto app = running_.find(static_cast<std::int32_t>(*pid));
    if (offer == quitOffers_.end() || app == running_.end() || !world_.alerts) return;
    if (world_.alive && !world_.alive(app->second)) return;
    auto [title, detail] = StrugglingMenu::forceQuitQuestion(offer->second);
    confirm(Confirmation{title, detail, "Force Quit"}, app->second, std::nullopt,
            [this, target = app->second, notResponding = offer->second.notResponding](bool confirmed) {
                // The kill checks once more that the pid still names this app.
                if (confirmed && world_.forceQuit) world_.forceQuit(target, notResponding);
            });
}

void StatusMenu::confirm(const Confirmation& question, std::optional<RunningApps::App> app, std::optional<Date> offered,
                         std::function<void(bool confirmed)> answer) {
    // A question still open is replaced by this one (and answered "Cancel"): its serial tells
    // its late answer apart from this one's.
    std::uint64_t serial = ++questions_;
    asking_ = OpenQuestion{serial, std::move(app), offered};
    world_.alerts->confirm(question, [this, serial, answer = std::move(answer)](bool confirmed) {
        if (asking_ && asking_->serial == serial) asking_.reset();
        answer(confirmed);
    });
}

void StatusMenu::withdrawStaleQuestion() {
    if (!asking_ || !world_.alerts) return;
    // The app has quit, or the stop offer has grown too old to be acted on: the question goes.
    bool gone = asking_->app && world_.alive && !world_.alive(*asking_->app);
    bool old = asking_->offered && !FreeChoices{*asking_->offered, {}}.fresh(world_.clock());
    if (!gone && !old) return;
    asking_.reset();
    world_.alerts->withdraw();
}

}  // namespace tolvar
