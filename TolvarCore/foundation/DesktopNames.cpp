#include "foundation/DesktopNames.hpp"

#include <algorithm>

namespace tolvar {

const std::vector<std::string>& desktopProcessNames() {
    static const std::vector<std::string> names{
        // display servers
        "Xorg", "Xwayland",
        // shells and panels
        "gnome-shell", "plasmashell", "xfce4-panel", "xfdesktop", "lxqt-panel", "mate-panel", "cinnamon",
        // window managers
        "xfwm4", "kwin_x11", "kwin_wayland", "mutter", "openbox", "marco", "muffin",
        // session managers
        "gnome-session-binary", "xfce4-session", "ksmserver", "lxqt-session",
        // notification servers, for when the bus cannot say which program owns the service
        "dunst", "mako", "xfce4-notifyd", "notification-daemon", "swaync",
        // sound
        "pipewire", "wireplumber", "pulseaudio",
        // file managers
        "nautilus", "dolphin", "thunar", "nemo", "pcmanfm", "caja"};
    return names;
}

namespace {
bool sameLetters(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}
}  // namespace

// Letter case is ignored: Thunar names its process with a capital, the others do not.
bool isDesktopProcess(std::string_view name) {
    constexpr std::size_t kernelNameBytes = 15;
    if (name.empty()) return false;
    for (std::string_view entry : desktopProcessNames()) {
        if (sameLetters(name, entry)) return true;
        if (name.size() == kernelNameBytes && entry.size() > kernelNameBytes &&
            sameLetters(name, entry.substr(0, kernelNameBytes)))
            return true;
    }
    return false;
}

}  // namespace tolvar
