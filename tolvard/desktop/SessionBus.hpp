#pragma once
#include <functional>
#include <memory>
#include <string>

#include "desktop/SdBus.hpp"
#include "platform/dispatch/DelayedTask.hpp"

namespace tolvar {

class SerialQueue;
class FdSource;
struct SessionBusLookup;

// The helper's connection to the desktop session bus, served on one serial queue (the main
// queue): its fd is watched there, and every use of the connection happens there too.
class SessionBus {
public:
    // Connects to the bus that the look-up finds (SessionBusLookup: this process's environment and
    // user when not given); null with the reason when there is no session bus or no libsystemd.
    static std::unique_ptr<SessionBus> open(SerialQueue& queue, std::string* why);
    static std::unique_ptr<SessionBus> open(SerialQueue& queue, const SessionBusLookup& lookup, std::string* why);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const SdBus& api() const { return *api_; }
    sd_bus* bus() const { return bus_; }
    // Sends what was queued and handles what arrived; call after queueing messages. Called again
    // from a callback that pump runs, it returns at once: the running pump sends what was queued.
    void pump();
    // The match rule for the bus daemon's word that a name got a new owner, or lost it.
    static std::string ownerChangeRule(const std::string& name);
    // False once the connection was lost.
    bool connected() const { return connected_; }
    // Heard once, on the queue and after the pump that found it, when the connection is lost (the
    // bus daemon ended): whoever owns this object may then let it go.
    std::function<void()> lost;

private:
    SessionBus(SerialQueue& queue, const SdBus* api, sd_bus* bus);
    void armTimeout();
    void drop();

    SerialQueue& queue_;
    const SdBus* api_;
    sd_bus* bus_;
    std::unique_ptr<FdSource> watch_;
    DelayedTask timeout_;
    bool connected_ = true;
    bool pumping_ = false;  // sd_bus_process refuses to be re-entered from its own callbacks
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once this is gone
};

}  // namespace tolvar
