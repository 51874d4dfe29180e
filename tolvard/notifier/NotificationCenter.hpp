#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvar {

// One desktop notification as the helper asks for it.
struct Notification {
    std::string summary = "Tolvar";
    std::string body;
    std::vector<std::pair<std::string, std::string>> actions;  // identifier, label, in order
    std::uint8_t urgency = 1;                                  // 0 low, 1 normal, 2 critical
    bool sound = false;
    std::uint32_t replaces = 0;  // the id of an earlier notification this one takes the place of
    std::int32_t expireMs = -1;  // -1: the server's default; 0: until answered
    // The freedesktop name of Tolvar's state icon (as the tray shows it), sent with its pixels.
    std::string icon;

    bool operator==(const Notification&) const = default;
};

// The notification as sent to a server with the given capabilities: the body escaped where the
// server reads markup, actions only where it shows them, a sound only where it plays one.
Notification forServer(const Notification& n, const std::set<std::string>& capabilities);
// "&", "<" and ">" as markup entities.
std::string escapeMarkup(const std::string& text);

// Where notifications go: the desktop's notification service, or a fake. Answers come back
// through the callbacks, on the same queue the center is used from, and only from the service
// that showed the notification.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    // Posts the notification; `posted` gets its id, or 0 when it could not be shown (no service).
    virtual void post(const Notification& n, std::function<void(std::uint32_t id)> posted) = 0;
    // Takes a notification this center posted off the screen.
    virtual void close(std::uint32_t id) = 0;

    std::function<void(std::uint32_t id, const std::string& action)> actionInvoked;
    std::function<void(std::uint32_t id)> closed;
    // The process that shows the notifications, whenever the service gets an owner (none: it has
    // none, or its process could not be told). It is part of the desktop: never to be stopped.
    std::function<void(std::optional<std::int32_t> pid)> serverProcess;
};

}  // namespace tolvar
