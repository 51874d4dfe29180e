/*
 * Plays a desktop notification server on a bus address that the test gives. The constructor
 * connects, registers the methods, takes the well-known name and only then starts a thread, which
 * from there on is the one that uses the connection. The bus handlers run on that thread and
 * record what clients send; the test reads copies of the records under a lock. Signals the test
 * wants sent go the other way, as tasks queued under the same lock and run by the serving loop.
 */
#include "FakeNotificationServer.hpp"

#include <cerrno>
#include <cstdlib>

namespace tolvar::test {

namespace {
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    // Static because sd-bus keeps a pointer to the table and does not copy it. The argument types
    // of Notify must match the order in which onNotify reads them.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::onNotify, 0),
        SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotificationServer::onCapabilities, 0),
        SD_BUS_METHOD("GetServerInformation", "", "ssss", &FakeNotificationServer::onServerInformation, 0),
        SD_BUS_METHOD("CloseNotification", "u", "", &FakeNotificationServer::onClose, 0),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_VTABLE_END,
    };
    // Each early return leaves ready_ false and no thread started, a state the destructor copes
    // with.
    if (sd_bus_new(&bus_) < 0) return;
    // Trusted, as a desktop's server is: a helper of another user (a test's) may post too.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_set_trusted(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        return;
    // The object is registered before the name is taken, so a client that sees the name finds the
    // methods there.
    if (sd_bus_add_object_vtable(bus_, nullptr, path, interface, table, this) < 0) return;
    if (sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) return;
    ready_ = true;
    // Last of all, since an sd-bus connection must not be used from two threads at once.
    thread_ = std::thread([this] { serve(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    // The thread must be gone before the connection is released. It notices the flag after its
    // current wait of at most 20 ms.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

std::vector<FakeNotificationServer::Call> FakeNotificationServer::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::vector<std::uint32_t> FakeNotificationServer::closedByClient() const {
    std::lock_guard guard(lock_);
    return closedByClient_;
}

void FakeNotificationServer::later(std::function<void()> task) {
    std::lock_guard guard(lock_);
    // Nothing wakes the loop, so a task may start up to about 20 ms later. If the server never
    // became ready, it stays queued and is not run.
    tasks_.push_back(std::move(task));
}

void FakeNotificationServer::invoke(std::uint32_t id, const std::string& action) {
    // Captured by value, because the caller's string may be gone by the time the task runs.
    later([this, id, action] { sd_bus_emit_signal(bus_, path, interface, "ActionInvoked", "us", id, action.c_str()); });
}

void FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
    later([this, id, reason] { sd_bus_emit_signal(bus_, path, interface, "NotificationClosed", "uu", id, reason); });
}

void FakeNotificationServer::serve() {
    while (!stop_) {
        // Handles every message already waiting, as each call processes at most one step.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard guard(lock_);
            // Swapped out so that the tasks run without the lock, and a task may itself queue
            // another.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        sd_bus_flush(bus_);
        // In microseconds, so 20 ms: the longest that a queued task or the stop flag goes unseen
        // on an idle bus.
        sd_bus_wait(bus_, 20'000);
    }
}

int FakeNotificationServer::onNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNotificationServer*>(userdata);
    Call call;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    if (sd_bus_message_read(m, "susss", &app, &call.replaces, &icon, &summary, &body) < 0) return -EINVAL;
    // The strings read belong to the message, so they are copied into the record.
    call.app = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    char** actions = nullptr;
    if (sd_bus_message_read_strv(m, &actions) < 0) return -EINVAL;
    // Unlike the plain strings, this array and its entries are allocated for the caller, so each
    // is freed here. It may be null when there are no actions.
    for (char** at = actions; at && *at; ++at) {
        call.actions.emplace_back(*at);
        free(*at);
    }
    free(actions);
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (key && std::string(key) == "urgency") {
            std::uint8_t urgency = 0;
            if (sd_bus_message_read(m, "v", "y", &urgency) >= 0) call.urgency = urgency;
        } else {
            // An unread value must be skipped, or sd-bus refuses to leave the entry and the loop
            // could not reach the next hint.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "i", &call.expire);
    {
        std::lock_guard guard(self->lock_);
        // A replacement keeps its id: replaces 7 answers 7 and uses up no number. With replaces 0
        // the answers run 1, 2 and so on.
        call.id = call.replaces ? call.replaces : self->nextId_++;
        // Recorded before the reply goes out, so a client that has its answer can count on the
        // call being in calls().
        self->calls_.push_back(call);
    }
    return sd_bus_reply_method_return(m, "u", call.id);
}

int FakeNotificationServer::onCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNotificationServer*>(userdata);
    sd_bus_message* reply = nullptr;
    // Built by hand because the number of strings in the array is known only at run time.
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& c : self->capabilities_) sd_bus_message_append(reply, "s", c.c_str());
    sd_bus_message_close_container(reply);
    // A null bus means the one the message belongs to. Sending takes its own reference, so ours is
    // dropped next.
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int FakeNotificationServer::onServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
    // In the protocol's order: name, vendor, version and the version of the specification.
    return sd_bus_reply_method_return(m, "ssss", "fake", "tolvar tests", "1", "1.2");
}

int FakeNotificationServer::onClose(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNotificationServer*>(userdata);
    std::uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) < 0) return -EINVAL;
    {
        std::lock_guard guard(self->lock_);
        // Each request is recorded, even for an id that was never given out or was closed before.
        self->closedByClient_.push_back(id);
    }
    // As a server does: the notification is gone, closed by a call (reason 3).
    sd_bus_emit_signal(self->bus_, path, interface, "NotificationClosed", "uu", id, 3u);
    // Sent after the signal on the same connection, so the client receives the closing first and
    // the answer second.
    return sd_bus_reply_method_return(m, "");
}

}  // namespace tolvar::test
