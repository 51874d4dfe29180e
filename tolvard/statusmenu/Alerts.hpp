#pragma once
#include <functional>
#include <string>

namespace tolvar {

// A question the menu asks before it acts: its title, its detail and the button that acts (the
// other one is "Cancel").
struct Confirmation {
    std::string title;
    std::string detail;
    std::string button;
    bool operator==(const Confirmation&) const = default;
};

// Where the menu's confirmations are asked. On the desktop a notification with the two buttons
// as actions; in tests a fake that answers as told.
class Alerts {
public:
    virtual ~Alerts() = default;
    // `answer` gets true for the acting button, false for "Cancel"; a question closed or never
    // answered counts as "Cancel" (it may then never be called). Called on the menu's queue.
    virtual void confirm(const Confirmation& question, std::function<void(bool confirmed)> answer) = 0;
    // Takes the open question away once its answer could no longer act (what it is about is gone
    // or the offer is too old): it counts as "Cancel". Nothing to do where questions are modal.
    virtual void withdraw() {}
};

}  // namespace tolvar
