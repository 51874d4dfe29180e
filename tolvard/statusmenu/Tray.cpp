/*
 * Publishes the icon and its menu on the session bus as two objects, a StatusNotifierItem and a
 * dbusmenu, and answers the panel that shows them. start() puts up both and registers with the
 * watcher, again when the watcher gets a new owner. showIcon() and showItems() store what is to be
 * shown and send a signal; the panel then calls back, and the handlers answer from that stored
 * state. Clicks, opening and closing come back as events by entry id and go out through chosen,
 * opened and closed. An entry keeps its id across rebuilds as long as its key stays the same.
 */
#include "statusmenu/Tray.hpp"

#include <cstring>

#include "desktop/SessionBus.hpp"

namespace tolvar {

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr std::uint64_t callTimeoutUsec = 10'000'000;

// One property of a menu entry, as dbusmenu names it.
struct Property {
    // The type decides which value counts: text for 's', flag for 'b', shortcut otherwise. The
    // other two keep their defaults.
    std::string key;
    char type = 's';  // 's', 'b' or the shortcut's "aas"
    std::string text;
    bool flag = false;
    std::vector<std::string> shortcut;
};

// dbusmenu reads "_" as the mark of an access key: a name's own underscores stay underscores, and
// the item's access letter, when it has one, gets the mark.
std::string label(const std::string& text, char mnemonic = 0) {
    // The mark goes before the first character equal to mnemonic, case included, and clearing
    // mnemonic prevents a second one. With 'a', "Save_all" becomes "S_ave__all"; a letter the text
    // lacks adds no mark.
    std::string out;
    for (char c : text) {
        if (mnemonic && c == mnemonic) {
            out += '_';
            mnemonic = 0;
        }
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// Only the global hot key has a key that works while the menu is closed.
std::vector<std::string> shortcutOf(const std::string& key) { return {"Control", "Alt", "Super", key}; }

// What an entry is, among its siblings: its action and what it acts on; for an item that only
// opens a submenu, what the submenu is about; else its title. A separator goes by the entry before it.
std::string ownKey(const MenuItem& item, const std::string& previous) {
    switch (item.kind) {
        case MenuItem::Kind::separator: return "-" + previous;
        case MenuItem::Kind::header: return "#" + item.title;
        case MenuItem::Kind::item: break;
    }
    // The title stays out of the key when there is an action, so an item whose wording changes
    // keeps its id. The control character between the parts keeps "ab" with "c" apart from "a"
    // with "bc".
    if (!item.action.empty()) return item.action + '\x1f' + item.argument;
    // Two submenus about the same argument can still be told apart by their last child's action.
    if (!item.argument.empty())
        return '\x1e' + item.argument + '\x1e' + (item.children.empty() ? std::string() : item.children.back().action);
    return '\x1d' + item.title;
}

// Works out what a panel may read of a node, afresh on each call. Subtitle lines are handled
// before the kinds because they hold a copy of their item and would otherwise come out as a second
// full entry.
std::vector<Property> properties(const Tray::Node& node, bool root) {
    std::vector<Property> out;
    auto text = [&](std::string key, std::string value) {
        out.push_back(Property{std::move(key), 's', std::move(value), false, {}});
    };
    auto flag = [&](std::string key, bool value) { out.push_back(Property{std::move(key), 'b', {}, value, {}}); };
    if (root) {
        text("children-display", "submenu");
        return out;
    }
    const MenuItem& item = node.item;
    if (node.subtitleLine) {
        text("label", label(item.subtitle));
        flag("enabled", false);
        return out;
    }
    switch (item.kind) {
        case MenuItem::Kind::separator: text("type", "separator"); return out;
        case MenuItem::Kind::header:
            text("label", label(item.title));
            flag("enabled", false);
            return out;
        case MenuItem::Kind::item: break;
    }
    text("label", label(item.title, item.mnemonic));
    // The node's item is kept without its children: the node's own list says it opens a submenu.
    flag("enabled", !item.action.empty() || !node.children.empty());
    if (!item.icon.empty()) text("icon-name", item.icon);
    if (!node.children.empty()) text("children-display", "submenu");
    if (!item.key.empty()) out.push_back(Property{"shortcut", 'a', {}, false, shortcutOf(item.key)});
    return out;
}

bool wanted(const Property& p, const std::vector<std::string>& names) {
    // In dbusmenu an empty list of names asks for every property. readNames() also returns an
    // empty list when reading fails, so that case gets the full set too.
    if (names.empty()) return true;
    for (const auto& n : names)
        if (n == p.key) return true;
    return false;
}

// Reads an "as" argument.
std::vector<std::string> readNames(const SdBus& api, sd_bus_message* m) {
    std::vector<std::string> names;
    char** list = nullptr;
    // sd-bus allocates the list and its strings and leaves both to the caller, hence a free for
    // each string and one for the list. A null list passes through the loop and free() without
    // harm.
    if (api.sd_bus_message_read_strv(m, &list) < 0) return names;
    for (char** at = list; at && *at; ++at) {
        names.emplace_back(*at);
        free(*at);
    }
    free(list);
    return names;
}

int appendVariant(const SdBus& api, sd_bus_message* m, const Property& p) {
    if (p.type == 's') return api.sd_bus_message_append(m, "v", "s", p.text.c_str());
    if (p.type == 'b') return api.sd_bus_message_append(m, "v", "b", int(p.flag));
    // A shortcut is a list of key combinations, each a list of key names. One combination is
    // written, so the key "M" becomes [["Control", "Alt", "Super", "M"]]. Once a step fails, the
    // rest are skipped and its error is returned.
    int r = api.sd_bus_message_open_container(m, 'v', "aas");
    if (r >= 0) r = api.sd_bus_message_open_container(m, 'a', "as");
    if (r >= 0) r = api.sd_bus_message_open_container(m, 'a', "s");
    for (const auto& k : p.shortcut)
        if (r >= 0) r = api.sd_bus_message_append(m, "s", k.c_str());
    if (r >= 0) r = api.sd_bus_message_close_container(m);
    if (r >= 0) r = api.sd_bus_message_close_container(m);
    if (r >= 0) r = api.sd_bus_message_close_container(m);
    return r;
}

// Sends a reply made by hand and lets go of it.
int sent(const SdBus& api, sd_bus_message* reply) {
    // Without a bus, sd-bus sends on the connection the message belongs to. It holds its own
    // reference while the message is queued, so ours is dropped whether or not sending worked.
    int r = api.sd_bus_send(nullptr, reply, nullptr);
    api.sd_bus_message_unref(reply);
    return r;
}

// Does the work of the SD_BUS_VTABLE_START macro, which names libsystemd's format symbol directly
// and would need it at link time; here the pointer comes from the loaded library. element_size
// tells sd-bus how far apart the entries lie.
sd_bus_vtable startEntry(const SdBus& api) {
    sd_bus_vtable start;
    std::memset(&start, 0, sizeof start);
    start.type = _SD_BUS_VTABLE_START;
    start.x.start.element_size = sizeof(sd_bus_vtable);
    start.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    start.x.start.vtable_format_reference = api.vtableFormat;
    return start;
}

}  // namespace

// The root, id 0, exists before any items are shown, so a panel that asks early gets an empty menu
// and nodes_.at(0) in appendProperties() finds its entry.
Tray::Tray(SessionBus& bus) : bus_(bus) { nodes_[0] = Node{}; }

Tray::~Tray() {
    const SdBus& api = bus_.api();
    // The callbacks behind these slots hold a pointer to this Tray, so they are withdrawn before
    // it goes, including a registration still waiting for its answer. The bus must still be alive
    // here.
    if (registering_) api.sd_bus_slot_unref(registering_);
    for (sd_bus_slot* slot : slots_) api.sd_bus_slot_unref(slot);
}

void Tray::start() {
    const SdBus& api = bus_.api();
    // The tables point into libsystemd's own format marker, known only once it is loaded.
    static const std::vector<sd_bus_vtable> itemTable = [&] {
        // sd-bus walks the table from the start entry to the end entry without being told a
        // length, so both must be there. It keeps the pointer and makes no copy, which is why the
        // tables are static.
        std::vector<sd_bus_vtable> t{startEntry(api)};
        for (const char* name : {"Category", "Id", "Title", "Status", "IconName", "IconThemePath", "OverlayIconName",
                                 "AttentionIconName", "AttentionMovieName"})
            t.push_back(SD_BUS_PROPERTY(name, "s", &Tray::onItemProperty, 0, 0));
        // The first 0 is an offset added to the userdata pointer: the handlers get the Tray
        // itself.
        t.push_back(SD_BUS_PROPERTY("WindowId", "i", &Tray::onItemProperty, 0, 0));
        for (const char* name : {"IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"})
            t.push_back(SD_BUS_PROPERTY(name, "a(iiay)", &Tray::onItemProperty, 0, 0));
        t.push_back(SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &Tray::onItemProperty, 0, 0));
        t.push_back(SD_BUS_PROPERTY("ItemIsMenu", "b", &Tray::onItemProperty, 0, 0));
        t.push_back(SD_BUS_PROPERTY("Menu", "o", &Tray::onItemProperty, 0, 0));
        t.push_back(SD_BUS_METHOD("ContextMenu", "ii", "", &Tray::onNothing, 0));
        t.push_back(SD_BUS_METHOD("Activate", "ii", "", &Tray::onNothing, 0));
        t.push_back(SD_BUS_METHOD("SecondaryActivate", "ii", "", &Tray::onNothing, 0));
        t.push_back(SD_BUS_METHOD("Scroll", "is", "", &Tray::onNothing, 0));
        for (const char* name : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"})
            t.push_back(SD_BUS_SIGNAL(name, "", 0));
        t.push_back(SD_BUS_SIGNAL("NewStatus", "s", 0));
        t.push_back(SD_BUS_VTABLE_END);
        return t;
    }();
    static const std::vector<sd_bus_vtable> menuTable = [&] {
        std::vector<sd_bus_vtable> t{startEntry(api)};
        t.push_back(SD_BUS_PROPERTY("Version", "u", &Tray::onMenuProperty, 0, 0));
        t.push_back(SD_BUS_PROPERTY("TextDirection", "s", &Tray::onMenuProperty, 0, 0));
        t.push_back(SD_BUS_PROPERTY("Status", "s", &Tray::onMenuProperty, 0, 0));
        t.push_back(SD_BUS_PROPERTY("IconThemePath", "as", &Tray::onMenuProperty, 0, 0));
        t.push_back(SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &Tray::onGetLayout, 0));
        t.push_back(SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &Tray::onGetGroupProperties, 0));
        t.push_back(SD_BUS_METHOD("GetProperty", "is", "v", &Tray::onGetProperty, 0));
        t.push_back(SD_BUS_METHOD("Event", "isvu", "", &Tray::onEvent, 0));
        t.push_back(SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &Tray::onEventGroup, 0));
        t.push_back(SD_BUS_METHOD("AboutToShow", "i", "b", &Tray::onAboutToShow, 0));
        t.push_back(SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &Tray::onAboutToShowGroup, 0));
        t.push_back(SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0));
        t.push_back(SD_BUS_SIGNAL("LayoutUpdated", "ui", 0));
        t.push_back(SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0));
        t.push_back(SD_BUS_VTABLE_END);
        return t;
    }();
    const std::pair<const char*, const char*> objects[] = {{itemPath, itemInterface}, {menuPath, menuInterface}};
    const std::vector<sd_bus_vtable>* tables[] = {&itemTable, &menuTable};
    // A slot is kept only when registration worked. showIcon() and showItems() take an empty
    // slots_ to mean that nothing is on the bus, and send no signal then.
    for (int i = 0; i < 2; ++i) {
        sd_bus_slot* slot = nullptr;
        if (api.sd_bus_add_object_vtable(bus_.bus(), &slot, objects[i].first, objects[i].second, tables[i]->data(),
                                         this) >= 0)
            slots_.push_back(slot);
    }
    // A watcher that starts later, or starts again, gets the item then.
    sd_bus_slot* slot = nullptr;
    const std::string rule = SessionBus::ownerChangeRule(watcherName);
    if (api.sd_bus_add_match_async(bus_.bus(), &slot, rule.c_str(), &Tray::onWatcherOwner, nullptr, this) >= 0)
        slots_.push_back(slot);
    // Comes after the match above, so that a watcher appearing between the two is not missed.
    registerItem();
    bus_.pump();
}

void Tray::registerItem() {
    const SdBus& api = bus_.api();
    // registering_ holds the slot of a call still waiting for its answer, and until that comes a
    // second attempt returns here. The watcher is given the connection's unique name, so no
    // well-known name has to be claimed.
    if (registering_) return;
    const char* unique = nullptr;
    if (api.sd_bus_get_unique_name(bus_.bus(), &unique) < 0 || !unique) {
        // onRegistered() shares toldMissing_, so the lack of a tray is reported once and not at
        // each attempt.
        if (!toldMissing_ && missing) missing("the session bus gave this helper no name");
        toldMissing_ = true;
        return;
    }
    int r = api.sd_bus_call_method_async(bus_.bus(), &registering_, watcherName, watcherPath, watcherName,
                                         "RegisterStatusNotifierItem", &Tray::onRegistered, this, "s", unique);
    // A call that was not sent gets no answer that would clear the slot, and a leftover value
    // would block later attempts.
    if (r < 0) registering_ = nullptr;
    bus_.pump();
}

int Tray::onRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    // Cleared on success and failure alike, and before held or missing is called, so that the next
    // registerItem() is not turned away.
    if (self->registering_) api.sd_bus_slot_unref(self->registering_);
    self->registering_ = nullptr;
    if (!api.sd_bus_message_is_method_error(m, nullptr)) {
        if (self->held) self->held(true);
        return 0;
    }
    // No answer (the connection closing, a watcher stuck) does not mean there is no tray.
    if (api.sd_bus_message_is_method_error(m, "org.freedesktop.DBus.Error.NoReply")) return 0;
    if (!self->toldMissing_ && self->missing) self->missing("no tray (StatusNotifierWatcher) on the session bus");
    self->toldMissing_ = true;
    return 0;
}

int Tray::onWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (self->bus_.api().sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    // The signal gives the old and the new owner of the name, and an empty new one means the
    // watcher has gone. A new owner does not count as held yet: that waits for its answer in
    // onRegistered().
    if (after && *after)
        self->registerItem();
    else if (self->held)
        self->held(false);
    return 0;
}

void Tray::showIcon(const std::string& iconName, const std::string& label) {
    iconName_ = iconName;
    label_ = label;
    // Empty for a name that is not drawn here; onItemProperty() then offers iconName_ instead.
    pixmaps_ = StateIcon::forName(iconName);
    if (slots_.empty()) return;
    const SdBus& api = bus_.api();
    // These signals carry no values. The panel reads the properties again, so the new ones must be
    // stored before this point.
    api.sd_bus_emit_signal(bus_.bus(), itemPath, itemInterface, "NewIcon", "");
    api.sd_bus_emit_signal(bus_.bus(), itemPath, itemInterface, "NewToolTip", "");
    bus_.pump();
}

// Builds the new tree beside the old one, because idFor() still looks up the ids of the menu shown
// until now, and swaps both in at the end. The first call goes through even with no items, as the
// revision is still 0.
void Tray::showItems(const std::vector<MenuItem>& items) {
    // A panel reads the whole layout again on every update: an unchanged menu sends none.
    if (revision_ > 0 && items == items_) return;
    items_ = items;
    Ids ids;
    Nodes nodes;
    nodes[0] = Node{};
    add(0, {}, items, ids, nodes);
    // Entries no longer shown give up their ids for good.
    ids_ = std::move(ids);
    nodes_ = std::move(nodes);
    // The number goes out with the signal and again in GetLayout's answer, so a panel can match a
    // layout to its update. The 0 after it in the signal is the root: the whole tree may have
    // changed.
    ++revision_;
    if (slots_.empty()) return;
    bus_.api().sd_bus_emit_signal(bus_.bus(), menuPath, menuInterface, "LayoutUpdated", "ui", revision_, 0);
    bus_.pump();
}

std::int32_t Tray::idFor(const std::string& key, Ids& ids) {
    // An entry shown as 7 stays 7 through a rebuild. If it is missing from one menu and back in
    // the next, it gets a fresh number, so a late click on 7 does not land on a different entry.
    auto shown = ids_.find(key);
    std::int32_t id = shown != ids_.end() ? shown->second : nextId_++;
    ids[key] = id;
    return id;
}

const Tray::Node* Tray::node(std::int32_t id) const {
    auto found = nodes_.find(id);
    return found == nodes_.end() ? nullptr : &found->second;
}

void Tray::add(std::int32_t parent, const std::string& parentKey, const std::vector<MenuItem>& items, Ids& ids,
               Nodes& nodes) {
    // Both start afresh for each list of siblings: twins are counted under one parent, and a
    // separator that comes first gets the key "-^".
    std::map<std::string, int> seen;
    std::string previous = "^";
    for (const auto& item : items) {
        std::string own = ownKey(item, previous);
        // The same item twice among siblings: told apart by its turn.
        if (int n = ++seen[own]; n > 1) own.append("#").append(std::to_string(n));
        // Includes the turn number, so separators after twins differ too: after two headers "Apps"
        // they are "-#Apps" and "-#Apps#2".
        previous = own;
        // The key is the path from the root, so the same action in two submenus gives two ids.
        const std::string key = parentKey + '\x1c' + own;
        const std::int32_t id = idFor(key, ids);
        Node entry;
        entry.item = item;
        entry.item.children.clear();
        // Must be in the map before the recursive call, which appends the children's ids to this
        // node; stored afterwards, it would wipe them.
        nodes[id] = std::move(entry);
        nodes[parent].children.push_back(id);
        add(id, key, item.children, ids, nodes);
        // The subtitle reads as a quiet line right under its item.
        if (item.kind == MenuItem::Kind::item && !item.subtitle.empty()) {
            // The line is a sibling of its item, but its key hangs below the item's, so its id
            // survives a change of the subtitle's text.
            const std::int32_t lineId = idFor(key + "\x1c~", ids);
            Node line;
            line.item = nodes[id].item;
            line.subtitleLine = true;
            nodes[lineId] = std::move(line);
            nodes[parent].children.push_back(lineId);
        }
    }
}

void Tray::appendProperties(sd_bus_message* m, const Node& node, const std::vector<std::string>& names) const {
    const SdBus& api = bus_.api();
    api.sd_bus_message_open_container(m, 'a', "{sv}");
    // The root is recognised by its address, so callers must pass the node inside nodes_; a copy
    // of the root would be described as an ordinary item.
    for (const auto& p : properties(node, &node == &nodes_.at(0))) {
        if (!wanted(p, names)) continue;
        api.sd_bus_message_open_container(m, 'e', "sv");
        api.sd_bus_message_append(m, "s", p.key.c_str());
        appendVariant(api, m, p);
        api.sd_bus_message_close_container(m);
    }
    api.sd_bus_message_close_container(m);
}

void Tray::appendNode(sd_bus_message* m, std::int32_t id, int depth, const std::vector<std::string>& names) const {
    const SdBus& api = bus_.api();
    // at() throws for an unknown id, so callers check the one they were asked for. Child ids come
    // from the same map.
    const Node& node = nodes_.at(id);
    api.sd_bus_message_open_container(m, 'r', "ia{sv}av");
    api.sd_bus_message_append(m, "i", id);
    appendProperties(m, node, names);
    api.sd_bus_message_open_container(m, 'a', "v");
    // A negative depth goes all the way down. Depth 1 writes the children with depth 0, so their
    // own lists stay empty, while "children-display" still shows which of them open a submenu.
    if (depth != 0) {
        for (std::int32_t child : node.children) {
            // Each child is wrapped in a variant because a D-Bus signature cannot contain itself.
            api.sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            appendNode(m, child, depth < 0 ? -1 : depth - 1, names);
            api.sd_bus_message_close_container(m);
        }
    }
    api.sd_bus_message_close_container(m);
    api.sd_bus_message_close_container(m);
}

int Tray::onGetLayout(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    std::int32_t parent = 0, depth = -1;
    if (api.sd_bus_message_read(m, "ii", &parent, &depth) < 0) return -EINVAL;
    auto names = readNames(api, m);
    // A panel may still ask for an entry of an earlier layout, whose id is gone by now.
    if (!self->node(parent))
        return api.sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "no menu item %d", parent);
    sd_bus_message* reply = nullptr;
    if (api.sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    api.sd_bus_message_append(reply, "u", self->revision_);
    self->appendNode(reply, parent, depth, names);
    return sent(api, reply);
}

int Tray::onGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    std::vector<std::int32_t> ids;
    if (api.sd_bus_message_enter_container(m, 'a', "i") < 0) return -EINVAL;
    std::int32_t id = 0;
    while (api.sd_bus_message_read_basic(m, 'i', &id) > 0) ids.push_back(id);
    // Arguments are read in order: the array of ids has to be left before the names after it can
    // be read.
    api.sd_bus_message_exit_container(m);
    auto names = readNames(api, m);
    sd_bus_message* reply = nullptr;
    if (api.sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    api.sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t at : ids) {
        const Node* entry = self->node(at);
        // An id no longer shown is left out, so that the rest still get their answer.
        if (!entry) continue;
        api.sd_bus_message_open_container(reply, 'r', "ia{sv}");
        api.sd_bus_message_append(reply, "i", at);
        self->appendProperties(reply, *entry, names);
        api.sd_bus_message_close_container(reply);
    }
    api.sd_bus_message_close_container(reply);
    return sent(api, reply);
}

int Tray::onGetProperty(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    std::int32_t id = 0;
    const char* name = nullptr;
    if (api.sd_bus_message_read(m, "is", &id, &name) < 0 || !name) return -EINVAL;
    if (const Node* node = self->node(id)) {
        // What properties() leaves out, such as "icon-name" for an item without an icon, is not
        // found here and ends in the error reply below.
        for (const auto& p : properties(*node, id == 0)) {
            if (p.key != name) continue;
            sd_bus_message* reply = nullptr;
            if (api.sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
            appendVariant(api, reply, p);
            return sent(api, reply);
        }
    }
    return api.sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "no property %s of item %d",
                                          name, id);
}

int Tray::onEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    std::int32_t id = 0;
    const char* kind = nullptr;
    // The event's data and time follow in the message and stay unread, as event() needs just the
    // id and the kind.
    if (api.sd_bus_message_read(m, "is", &id, &kind) < 0 || !kind) return -EINVAL;
    std::string what = kind;
    int r = api.sd_bus_reply_method_return(m, "");
    // After the answer: what the choice does may rebuild the menu.
    self->event(id, what);
    return r;
}

int Tray::onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    std::vector<std::pair<std::int32_t, std::string>> events;
    if (api.sd_bus_message_enter_container(m, 'a', "(isvu)") < 0) return -EINVAL;
    while (api.sd_bus_message_enter_container(m, 'r', "isvu") > 0) {
        std::int32_t id = 0;
        const char* kind = nullptr;
        std::uint32_t at = 0;
        // Unlike in onEvent(), the data and time must be consumed: sd-bus refuses to leave a
        // struct with unread fields, and the next event could not be reached.
        if (api.sd_bus_message_read(m, "is", &id, &kind) < 0 || api.sd_bus_message_skip(m, "v") < 0 ||
            api.sd_bus_message_read(m, "u", &at) < 0)
            return -EINVAL;
        events.emplace_back(id, kind ? kind : "");
        api.sd_bus_message_exit_container(m);
    }
    api.sd_bus_message_exit_container(m);
    sd_bus_message* reply = nullptr;
    if (api.sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    api.sd_bus_message_open_container(reply, 'a', "i");
    // Unknown ids are listed before the events run, since a choice may rebuild the menu and change
    // which ids exist.
    for (const auto& [id, kind] : events)
        if (!self->node(id)) api.sd_bus_message_append(reply, "i", id);
    api.sd_bus_message_close_container(reply);
    int r = sent(api, reply);
    // event() looks its id up anew, so an entry removed by an earlier event of the group is passed
    // over.
    for (const auto& [id, kind] : events) self->event(id, kind);
    return r;
}

void Tray::event(std::int32_t id, const std::string& kind) {
    // Opening and closing count for the root alone. For a submenu they fall through to the check
    // for "clicked" and are dropped.
    if (id == 0 && kind == "opened") {
        if (opened) opened();
        return;
    }
    if (id == 0 && kind == "closed") {
        if (closed) closed();
        return;
    }
    const Node* entry = id > 0 ? node(id) : nullptr;
    // A subtitle line carries its item's action in its copy, so the test for an empty action would
    // not stop it and it needs its own. Items that merely open a submenu have no action and end
    // here.
    if (kind != "clicked" || !entry || entry->subtitleLine || entry->item.action.empty()) return;
    // A copy: the choice may rebuild the menu under it.
    MenuItem item = entry->item;
    if (chosen) chosen(item);
}

int Tray::onAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    // False tells the panel that it needs no new layout before showing the menu: showItems() has
    // already announced a change with LayoutUpdated.
    return self->bus_.api().sd_bus_reply_method_return(m, "b", 0);
}

int Tray::onAboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    sd_bus_message* reply = nullptr;
    if (api.sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    // Two empty lists: no entry needs an update, and no id is reported as unknown.
    api.sd_bus_message_open_container(reply, 'a', "i");
    api.sd_bus_message_close_container(reply);
    api.sd_bus_message_open_container(reply, 'a', "i");
    api.sd_bus_message_close_container(reply);
    return sent(api, reply);
}

int Tray::onNothing(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // The menu is the item: a click on the icon opens it, and the panel does that itself.
    return static_cast<Tray*>(userdata)->bus_.api().sd_bus_reply_method_return(m, "");
}

int Tray::onItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    // One getter serves the whole table. A name without a branch ends in the empty string at the
    // bottom, so a new property of another type needs its own branch or the reply will not match
    // its declared type.
    std::string p = property;
    if (p == "Category") return api.sd_bus_message_append(reply, "s", "SystemServices");
    if (p == "Id") return api.sd_bus_message_append(reply, "s", "tolvar");
    if (p == "Title") return api.sd_bus_message_append(reply, "s", "Tolvar");
    if (p == "Status") return api.sd_bus_message_append(reply, "s", "Active");
    // With an icon drawn here the name stays empty: a panel takes a name its theme has over the
    // pixels, and the themes draw the state names each their own way.
    const std::string shownName = self->pixmaps_.empty() ? self->iconName_ : std::string();
    if (p == "IconName") return api.sd_bus_message_append(reply, "s", shownName.c_str());
    if (p == "WindowId") return api.sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return api.sd_bus_message_append(reply, "b", 1);
    if (p == "Menu") return api.sd_bus_message_append(reply, "o", menuPath);
    if (p == "ToolTip") {
        // The fields are icon name, pixmaps, title and text, in that order. The label goes in as
        // the title and the text stays empty.
        int r = api.sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = api.sd_bus_message_append(reply, "s", shownName.c_str());
        if (r >= 0) r = self->appendPixmaps(reply, true);
        if (r >= 0) r = api.sd_bus_message_append(reply, "ss", self->label_.c_str(), "");
        if (r >= 0) r = api.sd_bus_message_close_container(reply);
        return r;
    }
    // The overlay and attention icons get an empty array, since an empty string would not fit the
    // type declared for them.
    if (p.ends_with("Pixmap")) return self->appendPixmaps(reply, p == "IconPixmap");
    return api.sd_bus_message_append(reply, "s", "");
}

int Tray::appendPixmaps(sd_bus_message* m, bool ours) const {
    const SdBus& api = bus_.api();
    int r = api.sd_bus_message_open_container(m, 'a', "(iiay)");
    // For icons that are not ours the loop has nothing to do, but the array is still opened and
    // closed, so the reply holds a complete, empty value.
    for (const auto& icon : ours ? pixmaps_ : std::vector<StateIcon>{}) {
        if (r >= 0) r = api.sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) r = api.sd_bus_message_append(m, "ii", icon.size, icon.size);
        // The length is in bytes, four per pixel: 16 × 16 × 4 = 1024 for the smallest icon.
        if (r >= 0) r = api.sd_bus_message_append_array(m, 'y', icon.argb.data(), icon.argb.size());
        if (r >= 0) r = api.sd_bus_message_close_container(m);
    }
    return r >= 0 ? api.sd_bus_message_close_container(m) : r;
}

int Tray::onMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
    auto* self = static_cast<Tray*>(userdata);
    const SdBus& api = self->bus_.api();
    std::string p = property;
    if (p == "Version") return api.sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return api.sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return api.sd_bus_message_append(reply, "s", "normal");
    // What remains is IconThemePath, declared as a list of strings, and it is answered with an
    // empty one. Another property in the table would need a branch above this.
    int r = api.sd_bus_message_open_container(reply, 'a', "s");
    return r >= 0 ? api.sd_bus_message_close_container(reply) : r;
}

}  // namespace tolvar
