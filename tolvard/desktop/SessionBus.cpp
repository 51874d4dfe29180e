#include "desktop/SessionBus.hpp"

#include <time.h>

#include <cstdint>
#include <cstring>

#include "platform/SessionBusAddress.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

std::unique_ptr<SessionBus> SessionBus::open(SerialQueue& queue, std::string* why) {
    return open(queue, SessionBusLookup::live(), why);
}

std::unique_ptr<SessionBus> SessionBus::open(SerialQueue& queue, const SessionBusLookup& lookup, std::string* why) {
    // Found before libsystemd is loaded, so that a helper with no session (a server, a login over
    // ssh) never loads it and the libraries it pulls in.
    std::string address;
    if (!findSessionBus(lookup, &address, why)) return nullptr;
    const SdBus* api = SdBus::load(why);
    if (!api) return nullptr;
    // What sd_bus_open_user does, with the address found above rather than by sd-bus's own look-up.
    sd_bus* bus = nullptr;
    int r = api->sd_bus_new(&bus);
    if (r >= 0) r = api->sd_bus_set_description(bus, "tolvar");
    if (r >= 0) r = api->sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = api->sd_bus_set_bus_client(bus, 1);
    // The person's own bus: no access checks per method, as on sd-bus's own connection to it.
    if (r >= 0) r = api->sd_bus_set_trusted(bus, 1);
    if (r >= 0) r = api->sd_bus_start(bus);
    if (r < 0) {
        if (bus) api->sd_bus_flush_close_unref(bus);
        if (why) *why = "no session bus (" + std::string(strerror(-r)) + ")";
        return nullptr;
    }
    return std::unique_ptr<SessionBus>(new SessionBus(queue, api, bus));
}

std::string SessionBus::ownerChangeRule(const std::string& name) {
    std::string rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='";
    rule += name;
    rule += "'";
    return rule;
}

SessionBus::SessionBus(SerialQueue& queue, const SdBus* api, sd_bus* bus) : queue_(queue), api_(api), bus_(bus) {
    int fd = api_->sd_bus_get_fd(bus_);
    if (fd >= 0) {
        watch_ = std::make_unique<FdSource>(queue_, fd, FdSource::readable);
        watch_->setHandler([this](unsigned) { pump(); });
        watch_->resume();
    }
}

SessionBus::~SessionBus() {
    *alive_ = false;
    timeout_.cancel();
    if (watch_) watch_->cancel();
    watch_.reset();
    api_->sd_bus_flush_close_unref(bus_);
}

void SessionBus::pump() {
    if (!connected_ || pumping_) return;
    pumping_ = true;
    for (;;) {
        int r = api_->sd_bus_process(bus_, nullptr);
        if (r < 0) {
            // The bus went away (a logout, the daemon ended): nothing more is sent or heard on it.
            pumping_ = false;
            return drop();
        }
        if (r == 0) break;
    }
    pumping_ = false;
    // The messages are small and the peer is the local bus daemon: writing them out now keeps
    // the watch on readability alone.
    if (api_->sd_bus_flush(bus_) < 0) return drop();
    armTimeout();
}

void SessionBus::drop() {
    if (!connected_) return;
    connected_ = false;
    timeout_.cancel();
    if (watch_) watch_->cancel();
    // Told from the queue, not from inside pump: the owner may free this object and every user of it.
    queue_.async([this, alive = alive_] {
        if (!*alive) return;
        // A copy: hearing it may free this object, and its member with it.
        auto heard = lost;
        if (heard) heard();
    });
}

void SessionBus::armTimeout() {
    timeout_.cancel();
    std::uint64_t at = 0;
    if (api_->sd_bus_get_timeout(bus_, &at) < 0 || at == UINT64_MAX) return;
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t nowUsec = std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
    double delay = at > nowUsec ? double(at - nowUsec) / 1e6 : 0;
    timeout_ = queue_.after(delay, [this] { pump(); });
}

}  // namespace tolvar
