// A desktop panel's side of the tray, for bench/helper_idle.sh -t: owns
// org.kde.StatusNotifierWatcher on the session bus, accepts the items that register, and reads
// the whole menu (GetLayout) of the item that sent each LayoutUpdated, as a panel does, so the
// helper pays for every menu it republishes. On SIGTERM or SIGINT it prints what it did and ends.
//
//   tray_watcher            (uses DBUS_SESSION_BUS_ADDRESS)
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* menuInterface = "com.canonical.dbusmenu";

long registrations = 0;
long updates = 0;
long reads = 0;
long failedReads = 0;

int onRegisterItem(sd_bus_message* m, void*, sd_bus_error*) {
    ++registrations;
    const char* item = nullptr;
    if (sd_bus_message_read(m, "s", &item) < 0) return -22;
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher", watcherName, "StatusNotifierItemRegistered",
                       "s", item);
    return sd_bus_reply_method_return(m, "");
}

int onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int onLayoutUpdated(sd_bus_message* m, void*, sd_bus_error*) {
    ++updates;
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender) return 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The whole tree with every property, as panels ask for it.
    if (sd_bus_call_method(sd_bus_message_get_bus(m), sender, sd_bus_message_get_path(m), menuInterface, "GetLayout",
                           &error, &reply, "iias", 0, -1, 0) >= 0)
        ++reads;
    else
        ++failedReads;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return 0;
}

}  // namespace

int main() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegisterItem, 0),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", onRegisterHost, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", nullptr, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 && sd_bus_default_user(&bus) < 0) {
        std::fprintf(stderr, "tray_watcher: no session bus\n");
        return 1;
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", watcherName, table, nullptr) < 0 ||
        sd_bus_match_signal(bus, nullptr, nullptr, nullptr, menuInterface, "LayoutUpdated", onLayoutUpdated, nullptr) <
            0 ||
        sd_bus_request_name(bus, watcherName, 0) < 0) {
        std::fprintf(stderr, "tray_watcher: cannot serve %s\n", watcherName);
        return 1;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int stopFd = signalfd(-1, &stops, SFD_CLOEXEC);
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
    }
    std::printf("tray watcher: %ld item registrations, %ld LayoutUpdated, %ld layouts read, %ld failed\n",
                registrations, updates, reads, failedReads);
    sd_bus_flush_close_unref(bus);
    return 0;
}
