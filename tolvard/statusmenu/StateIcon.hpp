#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

// The tray icon of each state drawn here, so that it reads the same whatever icon theme the
// desktop has, or none: a green disc with a check (all good), an amber triangle with "!" (needs a
// look), a red disc with a cross (something's wrong), a grey disc with two bars (paused).
struct StateIcon {
    int size = 0;
    // size × size pixels, row by row, each as A, R, G, B bytes (the StatusNotifierItem's ARGB32
    // in network byte order); not premultiplied.
    std::vector<std::uint8_t> argb;

    static constexpr int sizes[] = {16, 22, 32, 48};
    // The icon at every size for a state's freedesktop name (MenuModel::iconName); none for any
    // other name.
    static std::vector<StateIcon> forName(const std::string& iconName);
};

}  // namespace tolvar
