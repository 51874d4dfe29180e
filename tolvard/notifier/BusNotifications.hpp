#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/SdBus.hpp"
#include "notifier/NotificationCenter.hpp"

namespace tolvar {

class SessionBus;

// org.freedesktop.Notifications on the session bus. The server's capabilities are asked before
// the first notification (and again after a failed one: the server may have changed); with no
// server on the bus nothing is shown and `posted` gets 0. Answers are taken only from the
// connection that owns the service's name: any other program on the bus can send the same signals.
class BusNotifications : public NotificationCenter {
public:
    explicit BusNotifications(SessionBus& bus);
    ~BusNotifications() override;

    void post(const Notification& n, std::function<void(std::uint32_t id)> posted) override;
    void close(std::uint32_t id) override;
    // Asks the bus which process owns the service, for `serverProcess` (asked again on its own
    // whenever the owner changes). Call once the callbacks are in place: the answer may come at once.
    void askServerProcess();

private:
    struct Call;
    void askCapabilities();
    void capabilitiesArrived(std::optional<std::set<std::string>> capabilities);
    void send(const Notification& n, std::function<void(std::uint32_t id)> posted);
    // The urgency, the sound and the state icon's pixels as Notify's hints.
    bool appendHints(sd_bus_message* m, const Notification& n) const;
    // Whether a signal came from the service's owner.
    bool fromServer(sd_bus_message* m) const;
    void noteServer(sd_bus_message* reply);

    SessionBus& bus_;
    std::shared_ptr<BusNotifications*> self_;  // cleared when this goes, so late replies find nothing
    std::optional<std::set<std::string>> capabilities_;
    bool asking_ = false;
    std::vector<std::pair<Notification, std::function<void(std::uint32_t)>>> waiting_;
    std::vector<sd_bus_slot*> matches_;
    std::string server_;  // the unique name that owns the service; empty: not known
};

}  // namespace tolvar
