#pragma once
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "statusmenu/MenuFace.hpp"
#include "statusmenu/StateIcon.hpp"

namespace tolvar {

class SessionBus;

// The status menu on the desktop's panel: a StatusNotifierItem whose menu is exported over
// com.canonical.dbusmenu, registered with the panel's StatusNotifierWatcher (again whenever a
// watcher appears). A subtitle is shown as a disabled line under its item. An entry's id is made
// from what its item does and is about, not from where it stands, so that it stays the same
// through every rebuild while the item is there. Lives on the bus's queue.
class Tray : public MenuFace {
public:
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    explicit Tray(SessionBus& bus);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Exports the item and the menu and registers; `missing` hears, once, when there is no watcher.
    void start();

    void showIcon(const std::string& iconName, const std::string& label) override;
    void showItems(const std::vector<MenuItem>& items) override;

    std::function<void()> opened;
    std::function<void()> closed;
    std::function<void(const MenuItem& item)> chosen;
    std::function<void(const std::string& why)> missing;
    // A watcher took the item (true), or the watcher went away (false).
    std::function<void(bool shown)> held;

    // One entry of the exported menu: an item, or the disabled line of an item's subtitle.
    struct Node {
        MenuItem item;  // without its children
        bool subtitleLine = false;
        std::vector<std::int32_t> children;
    };

private:
    using Ids = std::map<std::string, std::int32_t>;
    using Nodes = std::map<std::int32_t, Node>;
    void add(std::int32_t parent, const std::string& parentKey, const std::vector<MenuItem>& items, Ids& ids,
             Nodes& nodes);
    std::int32_t idFor(const std::string& key, Ids& ids);
    const Node* node(std::int32_t id) const;
    void registerItem();
    void appendNode(sd_bus_message* m, std::int32_t id, int depth, const std::vector<std::string>& names) const;
    void appendProperties(sd_bus_message* m, const Node& node, const std::vector<std::string>& names) const;
    void event(std::int32_t id, const std::string& kind);
    // The drawn icon at each size; `ours` false gives an empty list (the overlay and attention icons).
    int appendPixmaps(sd_bus_message* m, bool ours) const;

    static int onGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onEvent(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onAboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onNothing(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onItemProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                              sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onMenuProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                              sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onRegistered(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error* error);

    SessionBus& bus_;
    std::vector<MenuItem> items_;  // as last shown
    Nodes nodes_;                  // by id; 0 is the root
    Ids ids_;                      // the id of each entry shown, by what it is
    std::int32_t nextId_ = 1;      // ids are never given twice: a late click finds nothing
    std::uint32_t revision_ = 0;
    std::string iconName_;
    std::vector<StateIcon> pixmaps_;  // the icon drawn here; empty: the named one
    std::string label_ = "Tolvar";
    bool toldMissing_ = false;
    std::vector<sd_bus_slot*> slots_;
    sd_bus_slot* registering_ = nullptr;
};

}  // namespace tolvar
