#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notifier/NotificationCenter.hpp"
#include "status/Status.hpp"

namespace tolvar {

// Posts the helper's notifications (alerts, urgent alerts, heads-ups with their two answers,
// summaries of what was done from the menu) and hands the answers back. Lives on the main queue
// with its center; without a center (no notification service) it posts nothing: the event the
// helper logged is all there is.
class Notifier {
public:
    explicit Notifier(std::shared_ptr<NotificationCenter> center);

    // Returns at once; the center delivers. `reports`: the state the text reports, whose icon it
    // carries (an urgent one is always something's wrong); none: the state the tray shows now.
    void notify(const std::string& text, bool sound, bool urgent, const std::optional<std::string>& headsUp,
                std::optional<Status::Health> reports = std::nullopt);

    // Asks a question with buttons (identifier, label) that stays until answered; `answer` gets the
    // identifier chosen, or an empty text when it was closed, could not be shown, was withdrawn, or
    // a newer question took its place. An answered, withdrawn or replaced question is taken off the
    // screen, so that no question is left there after its time.
    void ask(const std::string& title, const std::string& detail,
             const std::vector<std::pair<std::string, std::string>>& buttons,
             std::function<void(const std::string& action)> answer);

    // Takes the open question off the screen; its `answer` gets an empty text (cancelled).
    void withdraw();
    // Takes the heads-up under the key off the screen (it was answered elsewhere, carried out, or
    // is no longer due).
    void withdrawHeadsUp(const std::string& key);

    // The person's answer to a heads-up: its key, and true for "Keep It Running".
    std::function<void(const std::string& key, bool keep)> answered;
    // The notification itself (its default action, "Open Tolvar") was chosen.
    std::function<void()> openApp;
    // "OK" was chosen on the urgent notification.
    std::function<void()> urgentDismissed;
    // The name of the state icon the tray shows now, which a summary and a question carry. Unset
    // or empty: the all-good icon.
    std::function<std::string()> stateIcon;

    static constexpr const char* openAction = "default";
    static constexpr const char* keepAction = "keep";
    static constexpr const char* nowAction = "now";
    static constexpr const char* okAction = "ok";

    // What notify builds, for the center (also read by tests).
    static Notification build(const std::string& text, bool sound, bool urgent, bool headsUp, std::uint32_t urgentId);

private:
    void posted(std::uint32_t id, const std::optional<std::string>& headsUp, bool urgent);
    void invoked(std::uint32_t id, const std::string& action);
    void settle(const std::string& action);
    // Drops one of ours from those on screen, closing it there when asked.
    void forget(std::uint32_t id, bool close);
    std::string iconNow() const;

    std::shared_ptr<NotificationCenter> center_;
    std::map<std::uint32_t, std::optional<std::string>> shown_;  // ours still on screen: id -> heads-up key
    std::deque<std::uint32_t> order_;                            // oldest first, to bound shown_
    // The open question: its notification id (0 until the server gave one) and who hears the answer.
    std::uint32_t questionId_ = 0;
    std::function<void(const std::string&)> answer_;
    std::shared_ptr<bool> asking_;  // marks the question whose id is awaited
    std::uint32_t urgentId_ = 0;    // an urgent alert replaces the one before it
    // An urgent alert waits while the one before it has no id yet, so that it can take its
    // place; only the newest waits, since each would replace the one before anyway.
    bool urgentInFlight_ = false;
    struct HeldUrgent {
        std::string text;
        bool sound;
        std::optional<std::string> headsUp;
        std::optional<Status::Health> reports;
    };
    std::optional<HeldUrgent> heldUrgent_;
};

}  // namespace tolvar
