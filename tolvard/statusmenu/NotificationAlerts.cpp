/*
 * Turns a confirmation into a two-button question for the notifier; the empty text of a closed or
 * withdrawn question is not "confirm", so it arrives as false.
 */
#include "statusmenu/NotificationAlerts.hpp"

#include "notifier/Notifier.hpp"

namespace tolvar {

void NotificationAlerts::confirm(const Confirmation& question, std::function<void(bool confirmed)> answer) {
    notifier_.ask(question.title, question.detail, {{"confirm", question.button}, {"cancel", "Cancel"}},
                  [answer = std::move(answer)](const std::string& action) {
                      if (answer) answer(action == "confirm");
                  });
}

void NotificationAlerts::withdraw() { notifier_.withdraw(); }

}  // namespace tolvar
