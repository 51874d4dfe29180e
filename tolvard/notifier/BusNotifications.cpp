/*
 * Shows notifications through the desktop's notification service, using asynchronous session bus
 * calls. A posted notification waits until the server's capabilities are known, is adapted to
 * them, and goes out as a Notify call whose reply carries the id handed to `posted`. Each call
 * carries a heap-allocated Call that finds its way back through `self_`, so a reply may come after
 * this object is gone. The server's unique name, learned from replies and owner changes, decides
 * which signals are believed. After queueing messages the methods call the bus's pump.
 */
#include "notifier/BusNotifications.hpp"

#include <cstdlib>

#include "desktop/SessionBus.hpp"
#include "statusmenu/StateIcon.hpp"

namespace tolvar {

namespace {
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// Ten seconds, in the microseconds sd-bus counts in.
constexpr std::uint64_t callTimeoutUsec = 10'000'000;
}  // namespace

// One method call in flight: what to do with its reply, if the center is still there.
struct BusNotifications::Call {
    // Holds a pointer to the center's own pointer: the weak_ptr fails once the center's members
    // are destroyed, and the inner pointer is null from the start of its destructor.
    std::weak_ptr<BusNotifications*> owner;
    std::function<void(BusNotifications&, sd_bus_message* reply, bool failed)> done;
    bool toService = true;  // a call on the service's name, whose reply names its owner

    // Takes ownership of the Call, so it is freed on each way out. When a call could not be queued
    // this never runs, and the code that made the Call has to delete it.
    static int handler(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        std::unique_ptr<Call> call(static_cast<Call*>(userdata));
        auto owner = call->owner.lock();
        if (!owner || !*owner) return 0;
        BusNotifications& self = **owner;
        bool failed = self.bus_.api().sd_bus_message_is_method_error(reply, nullptr) != 0;
        // Must come before `done`: the server's name is then known by the time a caller receives
        // its notification id, and a signal about that id can pass fromServer.
        if (!failed && call->toService) self.noteServer(reply);
        call->done(self, reply, failed);
        return 0;
    }
};

// Subscribes to the two signals about notifications and to changes of the service's owner. A
// subscription that fails is left out and the others still work; only the slots that were made are
// kept for the destructor.
BusNotifications::BusNotifications(SessionBus& bus) : bus_(bus), self_(std::make_shared<BusNotifications*>(this)) {
    const SdBus& api = bus_.api();
    auto onAction = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* self = static_cast<BusNotifications*>(userdata);
        std::uint32_t id = 0;
        const char* action = nullptr;
        // The sender is checked before the message is read, so a signal from another connection
        // never reaches the callback.
        if (!self->fromServer(m)) return 0;
        if (self->bus_.api().sd_bus_message_read(m, "us", &id, &action) >= 0 && self->actionInvoked)
            self->actionInvoked(id, action ? action : "");
        return 0;
    };
    auto onClosed = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* self = static_cast<BusNotifications*>(userdata);
        std::uint32_t id = 0;
        if (!self->fromServer(m)) return 0;
        if (self->bus_.api().sd_bus_message_read(m, "u", &id) >= 0 && self->closed) self->closed(id);
        return 0;
    };
    auto onOwner = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* self = static_cast<BusNotifications*>(userdata);
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (self->bus_.api().sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
        // The third string is the new owner, empty when the service left the bus. From then on
        // signals from the old server are turned away.
        self->server_ = after ? after : "";
        // A new owner means another process, so its id is asked for. With no owner there is nobody
        // to ask, and the listener is told at once that there is no process.
        if (!self->server_.empty())
            self->askServerProcess();
        else if (self->serverProcess)
            self->serverProcess(std::nullopt);
        return 0;
    };
    const std::pair<const char*, sd_bus_message_handler_t> signals[] = {{"ActionInvoked", onAction},
                                                                        {"NotificationClosed", onClosed}};
    // The bus sends these only from the service's owner; a program may still send them straight
    // to this helper, which the handlers' own check turns away.
    for (const auto& [member, handler] : signals) {
        sd_bus_slot* slot = nullptr;
        if (api.sd_bus_match_signal_async(bus_.bus(), &slot, service, path, interface, member, handler, nullptr,
                                          this) >= 0)
            matches_.push_back(slot);
    }
    // A server that ends or is replaced: its successor's answers only.
    const std::string rule = SessionBus::ownerChangeRule(service);
    sd_bus_slot* slot = nullptr;
    if (api.sd_bus_add_match_async(bus_.bus(), &slot, rule.c_str(), onOwner, nullptr, this) >= 0)
        matches_.push_back(slot);
    bus_.pump();
}

void BusNotifications::askServerProcess() {
    const SdBus& api = bus_.api();
    sd_bus_message* m = nullptr;
    // The bus daemon knows the process behind each connection; a name without an owner is an error.
    if (api.sd_bus_message_new_method_call(bus_.bus(), &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetConnectionUnixProcessID") < 0)
        return;
    // The last argument is false because this reply comes from the bus daemon. Otherwise
    // noteServer would store the daemon's name as the server's, and real signals would be refused.
    auto* call = new Call{self_,
                          [](BusNotifications& self, sd_bus_message* reply, bool failed) {
                              std::uint32_t pid = 0;
                              std::optional<std::int32_t> found;
                              // Accepts ids from 2 up to the largest that fits the signed result.
                              // A reply of 4242 is passed on as it is; 0, 1 or an error becomes an
                              // empty optional.
                              if (!failed && self.bus_.api().sd_bus_message_read(reply, "u", &pid) >= 0 && pid > 1 &&
                                  pid <= static_cast<std::uint32_t>(INT32_MAX))
                                  found = static_cast<std::int32_t>(pid);
                              if (self.serverProcess) self.serverProcess(found);
                          },
                          false};
    int r = api.sd_bus_message_append(m, "s", service);
    if (r >= 0) r = api.sd_bus_call_async(bus_.bus(), nullptr, m, &Call::handler, call, callTimeoutUsec);
    // The queued call holds its own reference to the message, so this one is dropped whether or
    // not the call was queued.
    api.sd_bus_message_unref(m);
    if (r < 0) {
        delete call;
        return;
    }
    bus_.pump();
}

// The inner pointer is cleared first, so a reply handled from here on returns early. Releasing the
// slots ends the subscriptions, whose handlers hold a plain pointer to this object.
BusNotifications::~BusNotifications() {
    *self_ = nullptr;
    for (sd_bus_slot* slot : matches_) bus_.api().sd_bus_slot_unref(slot);
}

// Compares unique connection names, which the bus itself puts on messages. While the owner is
// unknown the answer is false, so early signals are dropped rather than believed.
bool BusNotifications::fromServer(sd_bus_message* m) const {
    const char* sender = bus_.api().sd_bus_message_get_sender(m);
    return sender && !server_.empty() && server_ == sender;
}

void BusNotifications::noteServer(sd_bus_message* reply) {
    // A reply to a call on the service's name comes from the connection that owns it.
    if (const char* sender = bus_.api().sd_bus_message_get_sender(reply)) server_ = sender;
}

void BusNotifications::close(std::uint32_t id) {
    const SdBus& api = bus_.api();
    // No reply is awaited: a notification already gone is no failure.
    if (api.sd_bus_call_method_async(bus_.bus(), nullptr, service, path, interface, "CloseNotification", nullptr,
                                     nullptr, "u", id) >= 0)
        bus_.pump();
}

// With known capabilities the notification goes out now. Otherwise it joins the queue, and one
// capabilities question serves all that gather there until the answer comes.
void BusNotifications::post(const Notification& n, std::function<void(std::uint32_t id)> posted) {
    if (capabilities_) {
        send(forServer(n, *capabilities_), std::move(posted));
        return;
    }
    waiting_.emplace_back(n, std::move(posted));
    askCapabilities();
}

void BusNotifications::askCapabilities() {
    if (asking_) return;
    const SdBus& api = bus_.api();
    sd_bus_message* m = nullptr;
    if (api.sd_bus_message_new_method_call(bus_.bus(), &m, service, path, interface, "GetCapabilities") < 0) {
        // Counts as having no server: the queue is emptied and each waiting caller gets 0, instead
        // of being left without an answer.
        capabilitiesArrived(std::nullopt);
        return;
    }
    auto* call = new Call{self_, [](BusNotifications& self, sd_bus_message* reply, bool failed) {
                              char** list = nullptr;
                              if (failed || self.bus_.api().sd_bus_message_read_strv(reply, &list) < 0) {
                                  self.capabilitiesArrived(std::nullopt);
                                  return;
                              }
                              std::set<std::string> capabilities;
                              // The array and each string in it belong to the caller and came from
                              // malloc. An empty list may arrive as a null pointer, which gives an
                              // empty set: a server without extras, to which notifications are
                              // still sent.
                              for (char** at = list; at && *at; ++at) {
                                  capabilities.insert(*at);
                                  free(*at);
                              }
                              free(list);
                              self.capabilitiesArrived(std::move(capabilities));
                          }};
    int r = api.sd_bus_call_async(bus_.bus(), nullptr, m, &Call::handler, call, callTimeoutUsec);
    api.sd_bus_message_unref(m);
    if (r < 0) {
        delete call;
        capabilitiesArrived(std::nullopt);
        return;
    }
    // Set before the pump, so that if the reply is handled there, capabilitiesArrived clears the
    // flag after it was set and not before.
    asking_ = true;
    bus_.pump();
}

// An empty optional means no usable server, and since it is stored as such, the next post asks
// again. A set, even an empty one, is kept until a Notify call fails.
void BusNotifications::capabilitiesArrived(std::optional<std::set<std::string>> capabilities) {
    asking_ = false;
    capabilities_ = std::move(capabilities);
    // The list is taken out before any callback runs, because `posted` may post again and so add
    // to `waiting_` during the loop.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [n, posted] : waiting) {
        // No server: the helper's event is the whole alert.
        if (!capabilities_) {
            if (posted) posted(0);
            continue;
        }
        send(forServer(n, *capabilities_), std::move(posted));
    }
}

// Writes one array of name and value pairs. A false return can leave containers open, so the
// caller must drop the message and not send it.
bool BusNotifications::appendHints(sd_bus_message* m, const Notification& n) const {
    const SdBus& api = bus_.api();
    if (api.sd_bus_message_open_container(m, 'a', "{sv}") < 0) return false;
    if (api.sd_bus_message_append(m, "{sv}", "urgency", "y", n.urgency) < 0) return false;
    if (n.sound && api.sd_bus_message_append(m, "{sv}", "sound-name", "s", "message-new-instant") < 0) return false;
    // The tray's own drawing of the state, so that the notification carries Tolvar's icon whatever
    // icon theme the desktop has: the largest size, as RGBA rows (the notification protocol's image-data hint).
    auto icons = StateIcon::forName(n.icon);
    if (!icons.empty()) {
        const StateIcon& icon = icons.back();
        // The icon's bytes are in the order alpha, red, green, blue, and the hint wants alpha
        // last. The four bytes 255, 10, 20, 30 become 10, 20, 30, 255.
        std::vector<std::uint8_t> rgba(icon.argb.size());
        for (std::size_t i = 0; i + 3 < icon.argb.size(); i += 4) {
            rgba[i] = icon.argb[i + 1];
            rgba[i + 1] = icon.argb[i + 2];
            rgba[i + 2] = icon.argb[i + 3];
            rgba[i + 3] = icon.argb[i];
        }
        const int rowBytes = icon.size * 4;
        int r = api.sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = api.sd_bus_message_append(m, "s", "image-data");
        if (r >= 0) r = api.sd_bus_message_open_container(m, 'v', "(iiibiiay)");
        if (r >= 0) r = api.sd_bus_message_open_container(m, 'r', "iiibiiay");
        // Width, height, bytes per row, alpha present, 8 bits per sample, 4 channels. Rows have no
        // padding, so an icon 48 pixels wide has rows of 192 bytes.
        if (r >= 0) r = api.sd_bus_message_append(m, "iiibii", icon.size, icon.size, rowBytes, 1, 8, 4);
        if (r >= 0) r = api.sd_bus_message_append_array(m, 'y', rgba.data(), rgba.size());
        // Closes the struct, the variant and the dictionary entry, innermost first. The outer
        // array stays open for the last line to close.
        for (int level = 0; level < 3 && r >= 0; ++level) r = api.sd_bus_message_close_container(m);
        if (r < 0) return false;
    }
    return api.sd_bus_message_close_container(m) >= 0;
}

// Builds Notify's arguments in the order the protocol fixes: the fixed fields, actions, hints,
// then the expiry time. A failure at any step drops the message and gives `posted` 0.
void BusNotifications::send(const Notification& n, std::function<void(std::uint32_t id)> posted) {
    const SdBus& api = bus_.api();
    sd_bus_message* m = nullptr;
    auto fail = [&] {
        if (m) api.sd_bus_message_unref(m);
        if (posted) posted(0);
    };
    if (api.sd_bus_message_new_method_call(bus_.bus(), &m, service, path, interface, "Notify") < 0) return fail();
    if (api.sd_bus_message_append(m, "susss", "Tolvar", n.replaces, n.icon.c_str(), n.summary.c_str(), n.body.c_str()) <
        0)
        return fail();
    if (api.sd_bus_message_open_container(m, 'a', "s") < 0) return fail();
    // Actions are a flat list of strings, each id followed by its label, so two actions make four
    // strings.
    for (const auto& [id, label] : n.actions)
        if (api.sd_bus_message_append(m, "ss", id.c_str(), label.c_str()) < 0) return fail();
    if (api.sd_bus_message_close_container(m) < 0) return fail();
    if (!appendHints(m, n) || api.sd_bus_message_append(m, "i", n.expireMs) < 0) return fail();

    auto* call = new Call{self_, [posted](BusNotifications& self, sd_bus_message* reply, bool failed) {
                              std::uint32_t id = 0;
                              // A failed read may have left something in `id`, so it is set back
                              // to 0, the value that means nothing was shown.
                              if (failed || self.bus_.api().sd_bus_message_read(reply, "u", &id) < 0) {
                                  // The server went or changed: ask again before the next one.
                                  self.capabilities_.reset();
                                  id = 0;
                              }
                              if (posted) posted(id);
                          }};
    int r = api.sd_bus_call_async(bus_.bus(), nullptr, m, &Call::handler, call, callTimeoutUsec);
    api.sd_bus_message_unref(m);
    // Cleared because the reference is already released; `fail` below would otherwise release it a
    // second time.
    m = nullptr;
    if (r < 0) {
        delete call;
        return fail();
    }
    bus_.pump();
}

}  // namespace tolvar
