#pragma once
#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvar::test {

// org.kde.StatusNotifierWatcher on a test's bus, standing in for a desktop panel: records the
// items that register, and reads and clicks their menus over com.canonical.dbusmenu the way a
// panel does. The watcher is served on a thread of its own; the reads use a second connection
// from the calling thread.
class FakeTrayWatcher {
public:
    // One entry of a menu as GetLayout gives it.
    struct Entry {
        std::int32_t id = 0;
        std::map<std::string, std::string> texts;  // "label", "type", "icon-name", "children-display"
        std::map<std::string, bool> flags;         // "enabled"
        bool hasShortcut = false;                  // a "shortcut" property
        std::vector<Entry> children;

        std::string label() const;
        bool enabled() const;  // true unless "enabled" is false
        bool separator() const;
        // The first entry below (depth first) whose label is exactly the text.
        const Entry* find(const std::string& label) const;
        // The entry right after the one with that label among its siblings (its subtitle line).
        const Entry* after(const std::string& label) const;
        // Every label, in order, depth first.
        std::vector<std::string> labels() const;
        // Opens a submenu, as a panel shows it: "children-display" is "submenu".
        bool opensSubmenu() const;
        // Every entry below, depth first.
        std::vector<const Entry*> all() const;
    };

    explicit FakeTrayWatcher(const std::string& address);
    ~FakeTrayWatcher();

    bool ready() const { return ready_; }
    // The bus names of the items registered so far.
    std::vector<std::string> registered() const;
    int layoutUpdates() const { return layoutUpdates_; }

    // Reads and presses the first registered item's menu; none / false when that failed.
    // `revision` gets the layout's revision.
    std::optional<Entry> layout(std::int32_t parent = 0, std::uint32_t* revision = nullptr);
    std::optional<std::string> iconName();
    std::optional<std::string> tooltip();
    // The sizes (width, height) of the IconPixmap images whose data is width × height × 4 bytes.
    std::vector<std::pair<int, int>> iconPixmaps();
    bool click(std::int32_t id);
    // Sends Event(id, kind) ("opened", "closed", "clicked").
    bool event(std::int32_t id, const std::string& kind);
    // AboutToShow(id): whether the panel must read the submenu again; none when the call failed.
    std::optional<bool> aboutToShow(std::int32_t id);
    // Opens the submenu of an entry the way a panel does: AboutToShow, the submenu's layout read
    // again when asked, Event "opened"; none when any step failed.
    std::optional<Entry> openSubmenu(const Entry& parent);

private:
    static int onRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onRegisterHost(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onLayoutUpdated(sd_bus_message* m, void* userdata, sd_bus_error* error);
    void serve();
    std::optional<std::string> item() const;

    sd_bus* bus_ = nullptr;     // the watcher's, served on thread_
    sd_bus* client_ = nullptr;  // the reader's, used from the calling thread
    mutable std::mutex lock_;
    std::vector<std::string> registered_;
    std::atomic<int> layoutUpdates_{0};
    std::atomic<bool> stop_{false};
    bool ready_ = false;
    std::thread thread_;
};

}  // namespace tolvar::test
