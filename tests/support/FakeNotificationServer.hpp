#pragma once
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvar::test {

// org.freedesktop.Notifications on a test's bus: records every Notify and can send the signals a
// real server sends when a person answers. Served on a thread of its own.
class FakeNotificationServer {
public:
    struct Call {
        std::string app;
        std::uint32_t replaces = 0;
        std::string icon;  // the app icon's name
        std::string summary, body;
        std::vector<std::string> actions;  // identifier, label, identifier, label, ...
        std::optional<std::uint8_t> urgency;
        std::int32_t expire = -1;
        std::uint32_t id = 0;  // the id answered
    };

    FakeNotificationServer(const std::string& address,
                           std::vector<std::string> capabilities = {"actions", "body", "body-markup"});
    ~FakeNotificationServer();

    // False when it could not connect or own the name.
    bool ready() const { return ready_; }
    std::vector<Call> calls() const;
    // The ids asked to close (CloseNotification), in order.
    std::vector<std::uint32_t> closedByClient() const;
    // Sends ActionInvoked(id, action) / NotificationClosed(id, reason) from the server.
    void invoke(std::uint32_t id, const std::string& action);
    void close(std::uint32_t id, std::uint32_t reason = 2);

private:
    static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onCapabilities(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onServerInformation(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onClose(sd_bus_message* m, void* userdata, sd_bus_error* error);
    void serve();
    // Runs `task` on the server's thread.
    void later(std::function<void()> task);

    sd_bus* bus_ = nullptr;
    std::vector<std::string> capabilities_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::vector<std::uint32_t> closedByClient_;
    std::vector<std::function<void()>> tasks_;
    std::uint32_t nextId_ = 1;
    std::atomic<bool> stop_{false};
    bool ready_ = false;
    std::thread thread_;
};

}  // namespace tolvar::test
