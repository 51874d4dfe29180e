#include "desktop/SessionBus.hpp"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/FileStatus.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

namespace {

// Where sd_bus_open_user would look, checked first so that a helper with no session (a server,
// a login over ssh) never loads libsystemd and the libraries it pulls in.
bool busMayBeThere(std::string* why) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        if (why) *why = "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
        return false;
    }
    // The bus is a socket, which the file status calls neither file nor folder nor link.
    auto socket = fileInfo(std::string(runtime) + "/bus");
    if (!socket || socket->kind != FileInfo::Kind::other) {
        if (why) *why = "no session bus (" + std::string(runtime) + "/bus is missing)";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<SessionBus> SessionBus::open(SerialQueue& queue, std::string* why) {
    if (!busMayBeThere(why)) return nullptr;
    const SdBus* api = SdBus::load(why);
    if (!api) return nullptr;
    sd_bus* bus = nullptr;
    int r = api->sd_bus_open_user_with_description(&bus, "tolvar");
    if (r < 0) {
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
