#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// One window of one app. JSON: {"pid", "id"}, both required.
struct WindowKey {
    std::int32_t pid = 0;
    std::uint64_t id = 0;

    template <class K, class F>
    static void eachField(K& k, F&& f) {
        f("pid", k.pid);
        f("id", k.id);
    }

    auto operator<=>(const WindowKey&) const = default;
    bool operator==(const WindowKey&) const = default;
};

void to_json(nlohmann::json& j, const WindowKey& key);
void from_json(const nlohmann::json& j, WindowKey& key);

// When each running app and each followed window was last in front, with the windows' titles.
// Changed only through its operations, on the helper's own queue; time is passed in.
struct FrontTracker {
    struct Window {
        std::string title;  // may be empty (titles off, or never known)
        Date seen;          // last in front, or first seen
        bool operator==(const Window&) const = default;
    };
    // A window open now, as the window checks report it.
    struct OpenWindow {
        std::uint64_t id = 0;
        std::string title;
    };

    std::map<std::int32_t, Date> appSeen;
    // Ordered by pid, then window id: one app's windows are read in a fixed order.
    std::map<WindowKey, Window> windows;
    // Whether something tells which app is in front (a desktop session's front window). Without
    // it an app's time is only the time since it was first seen, which says nothing about use.
    bool hasSource = false;

    // The app (and perhaps one of its windows, with its title, empty included) is in front now.
    void front(std::int32_t app, const std::optional<WindowKey>& window, const std::string& title, Date now);

    // In line with the apps running now and, for the apps listed in `open`, the windows they
    // have now: new apps and windows start at now, quit apps and closed windows go, known
    // dates stay, an empty title keeps the stored one. Apps not listed in `open` keep theirs.
    void present(const std::set<std::int32_t>& apps, const std::map<std::int32_t, std::vector<OpenWindow>>& open,
                 Date now);

    // Blanks every stored title; the dates stay.
    void forgetTitles();

    // Seconds since the app was last in front (or first seen); 0 for an app not tracked, and
    // for every app while nothing tells which one is in front.
    double appIdle(std::int32_t pid, Date now) const;

    // The tracked windows of one app, by window id.
    std::vector<std::pair<WindowKey, Window>> windowsOf(std::int32_t pid) const;

    bool operator==(const FrontTracker&) const = default;
};

}  // namespace tolvar

template <>
struct std::hash<tolvar::WindowKey> {
    std::size_t operator()(const tolvar::WindowKey& k) const noexcept {
        std::size_t h = std::hash<std::int32_t>{}(k.pid);
        return h ^ (std::hash<std::uint64_t>{}(k.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
