#include "notifier/Notifier.hpp"

#include <algorithm>

#include "menu/MenuModel.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {
// Servers forget notifications that were dismissed without a word; keep only the newest.
constexpr size_t shownKept = 100;
}  // namespace

Notifier::Notifier(std::shared_ptr<NotificationCenter> center) : center_(std::move(center)) {
    if (!center_) return;
    center_->actionInvoked = [this](std::uint32_t id, const std::string& action) { invoked(id, action); };
    center_->closed = [this](std::uint32_t id) {
        if (id != 0 && id == questionId_) return settle("");
        if (id != urgentId_) shown_.erase(id);
    };
}

Notification Notifier::build(const std::string& text, bool sound, bool urgent, bool headsUp, std::uint32_t urgentId) {
    Notification n;
    n.body = Notices::oneLine(text);
    n.sound = sound || urgent;
    // Opening the app is the notification's default action, which servers show once, as a click
    // on the notification or as the first button.
    n.actions.emplace_back(openAction, "Open Tolvar");
    if (headsUp) {
        n.actions.emplace_back(keepAction, "Keep It Running");
        n.actions.emplace_back(nowAction, "Do It Now");
    }
    if (urgent) {
        // One critical notification stands for the urgent window: it stays until answered, and
        // the next urgent alert takes its place.
        n.actions.emplace_back(okAction, "OK");
        n.urgency = 2;
        n.expireMs = 0;
        n.replaces = urgentId;
    }
    return n;
}

void Notifier::notify(const std::string& text, bool sound, bool urgent, const std::optional<std::string>& headsUp,
                      std::optional<Status::Health> reports) {
    if (!center_) return;
    if (urgent) {
        if (urgentInFlight_) {
            heldUrgent_ = HeldUrgent{text, sound, headsUp, reports};
            return;
        }
        urgentInFlight_ = true;
    }
    Notification n = build(text, sound, urgent, headsUp.has_value(), urgentId_);
    // The icon of what the text reports, not of the tray, which may not have caught up with it
    // (the first alert comes before the first menu is drawn).
    if (urgent) reports = Status::Health::bad;
    n.icon = reports ? MenuModel::iconName(*reports, false) : iconNow();
    // A heads-up about the same thing takes the place of the one before it.
    std::uint32_t earlier = 0;
    if (headsUp)
        for (const auto& [id, key] : shown_)
            if (key == headsUp && id != urgentId_) earlier = id;
    if (earlier != 0) n.replaces = earlier;
    center_->post(n, [this, headsUp, urgent, earlier](std::uint32_t id) {
        // A server that showed it apart from the one it was to replace: the earlier one goes.
        if (earlier != 0 && id != 0 && id != earlier) forget(earlier, true);
        posted(id, headsUp, urgent);
    });
}

std::string Notifier::iconNow() const {
    std::string name = stateIcon ? stateIcon() : std::string();
    return name.empty() ? MenuModel::iconName(Status::Health::good, false) : name;
}

void Notifier::forget(std::uint32_t id, bool close) {
    if (shown_.erase(id) == 0) return;
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    if (close) center_->close(id);
}

void Notifier::posted(std::uint32_t id, const std::optional<std::string>& headsUp, bool urgent) {
    if (urgent) {
        urgentInFlight_ = false;
        if (id != 0) urgentId_ = id;
        if (heldUrgent_) {
            HeldUrgent next = std::move(*heldUrgent_);
            heldUrgent_.reset();
            notify(next.text, next.sound, true, next.headsUp, next.reports);
        }
    }
    if (id == 0) return;
    if (!shown_.contains(id)) order_.push_back(id);
    shown_[id] = headsUp;
    while (order_.size() > shownKept) {
        shown_.erase(order_.front());
        order_.pop_front();
    }
}

void Notifier::ask(const std::string& title, const std::string& detail,
                   const std::vector<std::pair<std::string, std::string>>& buttons,
                   std::function<void(const std::string& action)> answer) {
    // One question at a time: an older one still open leaves the screen and counts as cancelled.
    withdraw();
    if (!center_) {
        if (answer) answer("");
        return;
    }
    Notification n;
    n.summary = Notices::oneLine(title);
    n.body = detail;
    n.actions = buttons;
    n.expireMs = 0;
    n.icon = iconNow();
    answer_ = std::move(answer);
    questionId_ = 0;
    auto asked = std::make_shared<bool>(true);
    asking_ = asked;
    center_->post(n, [this, asked](std::uint32_t id) {
        if (asking_ != asked) {
            // Withdrawn, or a newer question took its place, before the server gave its id.
            if (id != 0) center_->close(id);
            return;
        }
        if (id == 0) return settle("");
        questionId_ = id;
    });
}

void Notifier::withdraw() {
    std::uint32_t id = questionId_;
    settle("");
    if (id != 0 && center_) center_->close(id);
}

void Notifier::withdrawHeadsUp(const std::string& key) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, shownKey] : shown_)
        if (shownKey == key && id != urgentId_) ids.push_back(id);
    for (auto id : ids) forget(id, true);
}

void Notifier::settle(const std::string& action) {
    auto answer = std::move(answer_);
    answer_ = nullptr;
    questionId_ = 0;
    asking_.reset();
    if (answer) answer(action);
}

void Notifier::invoked(std::uint32_t id, const std::string& action) {
    if (id != 0 && id == questionId_) {
        // Servers may keep a notification whose button was pressed; an answered question goes.
        center_->close(id);
        return settle(action);
    }
    auto found = shown_.find(id);
    if (found == shown_.end()) return;  // another program's notification
    std::optional<std::string> key = found->second;
    if (key && (action == keepAction || action == nowAction)) {
        forget(id, true);
        if (answered) answered(*key, action == keepAction);
        return;
    }
    // The urgent one stays until answered, also on servers that keep a notification whose
    // button was pressed: either answer takes it away.
    if (id == urgentId_ && (action == okAction || action == openAction)) center_->close(id);
    if (id == urgentId_ && action == okAction && urgentDismissed) urgentDismissed();
    if (action == openAction && openApp) openApp();
}

}  // namespace tolvar
