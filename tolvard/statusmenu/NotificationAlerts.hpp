#pragma once
#include "statusmenu/Alerts.hpp"

namespace tolvar {

class Notifier;

// The menu's confirmations as notifications: the question with its two buttons as actions,
// kept until answered, withdrawn or replaced by the next, then taken off the screen. With no
// notification service, every question counts as cancelled.
class NotificationAlerts : public Alerts {
public:
    explicit NotificationAlerts(Notifier& notifier) : notifier_(notifier) {}
    void confirm(const Confirmation& question, std::function<void(bool confirmed)> answer) override;
    void withdraw() override;

private:
    Notifier& notifier_;
};

}  // namespace tolvar
