#include "menu/UrgentWindow.hpp"

#include <algorithm>

#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

namespace {
// The panel's layout: 14 above and below, the label, 12 between, the row of buttons.
constexpr double insets = 14 + 14;
constexpr double spacing = 12;
constexpr double buttonRow = 24;
// The label: 13-point text wrapped at 300, about 46 characters and 16 high a line.
constexpr double charactersPerLine = 46;
constexpr double lineHeight = 16;
}  // namespace

UrgentWindow::UrgentWindow(World world) : world_(std::move(world)) {}

UrgentWindow::Frame UrgentWindow::fittingSize(const std::string& message) {
    // Each line of the text wraps on its own.
    double lines = 0;
    for (const auto& line : piecesOf(message, '\n'))
        lines += std::max(1.0, -floorOf(-static_cast<double>(characterCount(line)) / charactersPerLine));
    double fitting = insets + std::max(lines, 1.0) * lineHeight + spacing + buttonRow;
    return Frame{0, 0, width, std::max(height, fitting)};
}

void UrgentWindow::show(const std::string& message) {
    text_ = message;
    Frame size = fittingSize(message);
    // 16 from the top-right corner of the free area, the screen's when the window manager does
    // not tell it; with neither, the panel stays where it was.
    std::optional<Frame> area = world_.workArea ? world_.workArea() : std::nullopt;
    if (!area && world_.screen) area = world_.screen();
    if (area) frame_ = Frame{area->x + area->width - size.width - margin, area->y + margin, size.width, size.height};
    visible_ = true;
    ++shown_;
    if (world_.notify) world_.notify(message);
    if (world_.announce) world_.announce("Tolvar: " + message);
}

void UrgentWindow::close() { visible_ = false; }

void UrgentWindow::openApp() {
    visible_ = false;
    if (world_.openApp) world_.openApp();
}

}  // namespace tolvar
