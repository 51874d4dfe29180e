#pragma once
#include <string>
#include <vector>

#include "menu/MenuModel.hpp"

namespace tolvar {

// Where the status menu shows itself: the desktop's tray, or a test that reads it.
class MenuFace {
public:
    virtual ~MenuFace() = default;
    // The icon (a freedesktop icon name) and its label, which is also the tooltip.
    virtual void showIcon(const std::string& iconName, const std::string& label) = 0;
    // The whole menu, replacing what was shown.
    virtual void showItems(const std::vector<MenuItem>& items) = 0;
};

}  // namespace tolvar
