// The service runner's health checks: asking its two addresses and what their answers lead to.
// Answers only change the row; the helper's tick copies it into the status record.
#include <string>

#include "foundation/Config.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "services/ConnectionLog.hpp"
#include "services/HealthAsker.hpp"
#include "services/ServiceRunner.hpp"

namespace tolvar {

namespace {

std::string statusWords(std::optional<int> code) { return code ? std::to_string(*code) : "no answer"; }

}  // namespace

void ServiceRunner::checkHealth(const Config& config) {
    if (!service_.enabled) return;
    // One check under way at a time: an address that does not answer is not asked again until it
    // has timed out, so unanswered checks never pile up.
    if (healthAsking_ > 0) return;
    auto& ask = asker ? *asker : *HealthAsker::live();
    const bool offline = config.privacy.offline;
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    SerialQueue* queue = &queue_;
    // Answers go back to this queue; one that comes after the runner was dropped is discarded.
    auto backHere = [this, weak, queue](void (ServiceRunner::*handler)(const HealthAsker::Answer&)) {
        ++healthAsking_;
        return [weak, queue, handler](HealthAsker::Answer answer) {
            queue->async([weak, handler, answer] {
                auto runner = weak.lock();
                if (!runner) return;
                --runner->healthAsking_;
                ((*runner).*handler)(answer);
            });
        };
    };
    if (!service_.healthURL.empty()) {
        if (offline && ConnectionLog::host(service_.healthURL))
            status.health = Check{};
        else
            ask.ask(service_.healthURL, ConnectionReason::check(service_.name), backHere(&ServiceRunner::localAnswer));
    }
    if (!service_.publicURL.empty()) {
        if (offline && ConnectionLog::host(service_.publicURL))
            status.publicHealth = Check{};
        else
            ask.ask(service_.publicURL, ConnectionReason::outside(service_.name),
                    backHere(&ServiceRunner::outsideAnswer));
    }
}

void ServiceRunner::localAnswer(const HealthAsker::Answer& answer) {
    const std::optional<int> code = answer.status;
    const Check previous = status.health;
    status.health = previous.after(answer.good, code, answer.ms, now());
    if (!answer.good && (previous.ok || !previous.at))
        say(Level::warning, service_.name + " isn't answering on this computer (" + statusWords(code) + ")");
    else if (answer.good && !previous.ok && previous.at)
        say(Level::info, service_.name + " answers again on this computer");
}

void ServiceRunner::outsideAnswer(const HealthAsker::Answer& answer) {
    // Nothing left this computer: the service may be fine, so it counts as no failure and is never
    // restarted for it. Said once until a check gets out again.
    if (answer.notAsked) {
        if (!outsideUnchecked_)
            say(Level::warning, "Couldn't check " + service_.name + " from outside: " + *answer.notAsked +
                                    " on this computer, so Tolvar leaves " + service_.name + " as it is");
        outsideUnchecked_ = true;
        return;
    }
    outsideUnchecked_ = false;
    const std::optional<int> code = answer.status;
    const Check previous = status.publicHealth;
    status.publicHealth = previous.after(answer.good, code, answer.ms, now());
    if (answer.good && !previous.ok && previous.at)
        say(Level::info, service_.name + " is reachable from outside again");
    if (status.publicHealth.failuresInARow == outsideFailuresToRestart) {
        if (service_.healthURL.empty() || status.health.ok) {
            say(Level::alert,
                service_.name + " can't be reached from outside (" + statusWords(code) + "). Restarting it.");
            restart();
            return;
        }
        say(Level::alert,
            service_.name + " can't be reached, and what it serves isn't answering on this computer either.");
    }
}

}  // namespace tolvar
