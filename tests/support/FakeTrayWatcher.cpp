/*
 * Serves a tray watcher on the bus at the given address and reads back what the registered tray
 * items expose. The constructor sets up both connections, the object and the name, then starts the
 * thread; from there on bus_ belongs to serve() until the destructor has joined it. The public
 * reads send blocking calls over client_ to the item that registered first, so they give nothing
 * until one has. The two threads share only registered_, guarded by lock_, and two atomics.
 */
#include "FakeTrayWatcher.hpp"

#include <cerrno>
#include <cstdlib>

namespace tolvar::test {

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* menuInterface = "com.canonical.dbusmenu";

// The address and the client flag must be set before sd_bus_start, which begins the connection
// with them. On failure a bus already created stays in *bus, and the destructor releases it.
bool open(sd_bus** bus, const std::string& address) {
    if (sd_bus_new(bus) < 0) return false;
    // Trusted, as a desktop's panel is: a helper of another user (a test's) may register too.
    return sd_bus_set_address(*bus, address.c_str()) >= 0 && sd_bus_set_bus_client(*bus, 1) >= 0 &&
           sd_bus_set_trusted(*bus, 1) >= 0 && sd_bus_start(*bus) >= 0;
}

// Reads one (ia{sv}av) structure at the message's read position and leaves the position just
// behind it, so calls can follow each other and nest. On false the message is left inside a
// container and the entry is half filled, so both have to be dropped.
bool readEntry(sd_bus_message* m, FakeTrayWatcher::Entry& entry) {
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
    if (sd_bus_message_read(m, "i", &entry.id) < 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
    // Entering returns 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return false;
        char type = 0;
        const char* contents = nullptr;
        // At a variant, contents is the signature of the value inside. It has to be known first,
        // because reading a variant as a type it does not hold fails.
        if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return false;
        std::string inner = contents;
        if (inner == "s") {
            const char* text = nullptr;
            if (sd_bus_message_read(m, "v", "s", &text) < 0) return false;
            // The text points into the message's own memory; storing it as a std::string keeps it
            // after the message is released.
            entry.texts[key] = text;
        } else if (inner == "b") {
            // sd-bus stores a boolean as an int, so reading into a bool would write past it.
            int flag = 0;
            if (sd_bus_message_read(m, "v", "b", &flag) < 0) return false;
            entry.flags[key] = flag != 0;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return false;
        } else if (std::string(key) == "shortcut") {
            // The skip in the condition above has already passed over the value; only its presence
            // is noted.
            entry.hasShortcut = true;
        }
        // Leaving works only once key and value are both consumed, which is why values of other
        // types are skipped rather than ignored.
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    if (sd_bus_message_enter_container(m, 'a', "v") < 0) return false;
    // Children are variants that each wrap the same structure, so the recursive call enters the
    // structure and this loop leaves the variant.
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        FakeTrayWatcher::Entry child;
        if (!readEntry(m, child)) return false;
        entry.children.push_back(std::move(child));
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    return true;
}

}  // namespace

std::string FakeTrayWatcher::Entry::label() const {
    auto found = texts.find("label");
    return found == texts.end() ? std::string() : found->second;
}

bool FakeTrayWatcher::Entry::enabled() const {
    auto found = flags.find("enabled");
    return found == flags.end() || found->second;
}

bool FakeTrayWatcher::Entry::separator() const {
    auto found = texts.find("type");
    return found != texts.end() && found->second == "separator";
}

// The entry itself is not compared, only those below it. The result points into this tree and
// holds only while the tree lives unchanged.
const FakeTrayWatcher::Entry* FakeTrayWatcher::Entry::find(const std::string& text) const {
    for (const auto& child : children) {
        if (child.label() == text) return &child;
        if (const Entry* below = child.find(text)) return below;
    }
    return nullptr;
}

const FakeTrayWatcher::Entry* FakeTrayWatcher::Entry::after(const std::string& text) const {
    for (size_t i = 0; i < children.size(); ++i) {
        // A match that is last among its siblings ends the search at its own level only; the
        // levels above go on. With children A (holding X), X, B, after("X") finds nothing inside
        // A, then meets the outer X and returns B.
        if (children[i].label() == text) return i + 1 < children.size() ? &children[i + 1] : nullptr;
        if (const Entry* below = children[i].after(text)) return below;
    }
    return nullptr;
}

std::vector<std::string> FakeTrayWatcher::Entry::labels() const {
    std::vector<std::string> out;
    for (const auto& child : children) {
        out.push_back(child.separator() ? "---" : child.label());
        // Every level up adds two spaces, so direct children have none, their children two and the
        // next level four.
        for (auto& below : child.labels()) out.push_back("  " + below);
    }
    return out;
}

bool FakeTrayWatcher::Entry::opensSubmenu() const {
    auto found = texts.find("children-display");
    return found != texts.end() && found->second == "submenu";
}

// The pointers lead into this tree, so the root must outlive the list.
std::vector<const FakeTrayWatcher::Entry*> FakeTrayWatcher::Entry::all() const {
    std::vector<const Entry*> out;
    for (const auto& child : children) {
        out.push_back(&child);
        for (const Entry* below : child.all()) out.push_back(below);
    }
    return out;
}

FakeTrayWatcher::FakeTrayWatcher(const std::string& address) {
    // Static because sd-bus keeps using the table after registration instead of copying it.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &FakeTrayWatcher::onRegisterItem, 0),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", &FakeTrayWatcher::onRegisterHost, 0),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_VTABLE_END,
    };
    // A failure at this or a later step returns with ready_ false and no thread started.
    if (!open(&bus_, address) || !open(&client_, address)) return;
    if (sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", watcherName, table, this) < 0) return;
    // The null sender and path match the signal from every item on the bus.
    if (sd_bus_match_signal(bus_, nullptr, nullptr, nullptr, menuInterface, "LayoutUpdated",
                            &FakeTrayWatcher::onLayoutUpdated, this) < 0)
        return;
    // Requested last, so whoever sees the name finds the object already in place. With no flags
    // the request fails if another connection owns the name.
    if (sd_bus_request_name(bus_, watcherName, 0) < 0) return;
    ready_ = true;
    thread_ = std::thread([this] { serve(); });
}

// The thread is joined before the connections close, since serve() may still be working on bus_.
FakeTrayWatcher::~FakeTrayWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (client_) sd_bus_flush_close_unref(client_);
}

void FakeTrayWatcher::serve() {
    while (!stop_) {
        // Each call handles at most one step of work, so it repeats until nothing is pending.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_flush(bus_);
        // The timeout is in microseconds: after 20 ms at most the loop looks at stop_ again, which
        // bounds the destructor's wait.
        sd_bus_wait(bus_, 20'000);
    }
}

// Runs on the watcher's thread. A negative return makes sd-bus answer the caller with an error. An
// item that registers twice is listed twice.
int FakeTrayWatcher::onRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeTrayWatcher*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0 || !service) return -EINVAL;
    {
        std::lock_guard guard(self->lock_);
        self->registered_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
}

int FakeTrayWatcher::onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

int FakeTrayWatcher::onLayoutUpdated(sd_bus_message*, void* userdata, sd_bus_error*) {
    ++static_cast<FakeTrayWatcher*>(userdata)->layoutUpdates_;
    return 0;
}

// Returns a copy, so the caller can go through it without the lock while more items register.
std::vector<std::string> FakeTrayWatcher::registered() const {
    std::lock_guard guard(lock_);
    return registered_;
}

std::optional<std::string> FakeTrayWatcher::item() const {
    auto names = registered();
    if (names.empty()) return std::nullopt;
    return names.front();
}

std::optional<FakeTrayWatcher::Entry> FakeTrayWatcher::layout(std::int32_t parent, std::uint32_t* revision) {
    auto name = item();
    if (!name) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<Entry> out;
    // A depth of -1 asks for all levels, and the 0 is the length of an empty list of property
    // names, which asks for all properties.
    if (sd_bus_call_method(client_, name->c_str(), "/MenuBar", menuInterface, "GetLayout", &error, &reply, "iias",
                           parent, -1, 0) >= 0) {
        std::uint32_t got = 0;
        Entry root;
        if (sd_bus_message_read(reply, "u", &got) >= 0 && readEntry(reply, root)) {
            out = std::move(root);
            // Written only when the whole layout was read; after a failure the caller's value is
            // unchanged.
            if (revision) *revision = got;
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

std::optional<std::string> FakeTrayWatcher::iconName() {
    auto name = item();
    if (!name) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    std::optional<std::string> out;
    if (sd_bus_get_property_string(client_, name->c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "IconName", &error, &value) >= 0 &&
        value)
        out = value;
    // The string was allocated for the caller; it is still null when the call failed, which free
    // accepts.
    free(value);
    sd_bus_error_free(&error);
    return out;
}

std::optional<std::string> FakeTrayWatcher::tooltip() {
    auto name = item();
    if (!name) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::string> out;
    if (sd_bus_get_property(client_, name->c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                            &error, &reply, "(sa(iiay)ss)") >= 0) {
        // These point into the reply, so the title is copied out before the reply is released.
        const char *icon = nullptr, *title = nullptr, *text = nullptr;
        if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
            sd_bus_message_read(reply, "s", &icon) >= 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
            sd_bus_message_read(reply, "ss", &title, &text) >= 0)
            out = title;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

bool FakeTrayWatcher::click(std::int32_t id) { return event(id, "clicked"); }

bool FakeTrayWatcher::event(std::int32_t id, const std::string& kind) {
    auto name = item();
    if (!name) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The variant carries the integer 0 as data, and the last argument is a zero timestamp. The
    // call waits for the answer, so an error from the item gives false.
    int r = sd_bus_call_method(client_, name->c_str(), "/MenuBar", menuInterface, "Event", &error, nullptr, "isvu", id,
                               kind.c_str(), "i", 0, 0u);
    sd_bus_error_free(&error);
    return r >= 0;
}

std::optional<bool> FakeTrayWatcher::aboutToShow(std::int32_t id) {
    auto name = item();
    if (!name) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<bool> out;
    int needed = 0;
    if (sd_bus_call_method(client_, name->c_str(), "/MenuBar", menuInterface, "AboutToShow", &error, &reply, "i", id) >=
            0 &&
        sd_bus_message_read(reply, "b", &needed) >= 0)
        out = needed != 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

std::optional<FakeTrayWatcher::Entry> FakeTrayWatcher::openSubmenu(const Entry& parent) {
    // A panel greys out, and never opens, a disabled entry or one that does not say it has a submenu.
    if (!parent.enabled() || !parent.opensSubmenu()) return std::nullopt;
    auto again = aboutToShow(parent.id);
    if (!again) return std::nullopt;
    // Without a request to read again, the children already in parent are what is shown. A failed
    // reread leaves this empty, and "opened" is then not sent.
    std::optional<Entry> shown = parent;
    if (*again) shown = layout(parent.id);
    if (!shown || !event(parent.id, "opened")) return std::nullopt;
    return shown;
}

std::vector<std::pair<int, int>> FakeTrayWatcher::iconPixmaps() {
    std::vector<std::pair<int, int>> out;
    auto name = item();
    if (!name) return out;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(client_, name->c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                            &error, &reply, "a(iiay)") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0) {
        while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
            int width = 0, height = 0;
            const void* data = nullptr;
            size_t size = 0;
            if (sd_bus_message_read(reply, "ii", &width, &height) < 0 ||
                sd_bus_message_read_array(reply, 'y', &data, &size) < 0)
                break;
            // A 22 by 22 image needs 22 × 22 × 4 = 1936 bytes; one of another length is left out.
            // Widening before multiplying avoids int overflow.
            if (size == static_cast<size_t>(width) * static_cast<size_t>(height) * 4) out.emplace_back(width, height);
            sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

}  // namespace tolvar::test
