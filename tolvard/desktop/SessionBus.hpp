#pragma once
#include <memory>
#include <string>

#include "desktop/SdBus.hpp"
#include "platform/dispatch/DelayedTask.hpp"

namespace tolvar {

class SerialQueue;
class FdSource;

// The helper's connection to the desktop session bus, served on one serial queue (the main
// queue): its fd is watched there, and every use of the connection happens there too.
class SessionBus {
public:
    // Connects (through DBUS_SESSION_BUS_ADDRESS, else the user's runtime folder); null with the
    // reason when there is no session bus or no libsystemd.
    static std::unique_ptr<SessionBus> open(SerialQueue& queue, std::string* why);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const SdBus& api() const { return *api_; }
    sd_bus* bus() const { return bus_; }
    // Sends what was queued and handles what arrived; call after queueing messages. Called again
    // from a callback that pump runs, it returns at once: the running pump sends what was queued.
    void pump();
    // False once the connection was lost.
    bool connected() const { return connected_; }

private:
    SessionBus(SerialQueue& queue, const SdBus* api, sd_bus* bus);
    void armTimeout();

    SerialQueue& queue_;
    const SdBus* api_;
    sd_bus* bus_;
    std::unique_ptr<FdSource> watch_;
    DelayedTask timeout_;
    bool connected_ = true;
    bool pumping_ = false;  // sd_bus_process refuses to be re-entered from its own callbacks
};

}  // namespace tolvar
