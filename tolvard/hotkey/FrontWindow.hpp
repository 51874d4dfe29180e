#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "menu/UrgentWindow.hpp"

namespace tolvar {

class SerialQueue;
class XConnection;

// The window in front on an X11 desktop, told by the window manager through _NET_ACTIVE_WINDOW
// with its _NET_WM_PID and _NET_WM_NAME, and raising a window by asking the window manager for
// it. Read on the given queue. Without X11 there is none: no app is ever known to be in front.
class FrontWindow {
public:
    using Changed = std::function<void(std::int32_t pid, std::uint64_t window, const std::string& title)>;

    // Null with the reason when there is no X11 display. `lost` is told once, on the queue, when
    // the display goes away; the object is then dead and may be let go.
    static std::unique_ptr<FrontWindow> open(SerialQueue& queue, Changed changed, std::function<void()> lost,
                                             std::string* why);
    ~FrontWindow();
    FrontWindow(const FrontWindow&) = delete;
    FrontWindow& operator=(const FrontWindow&) = delete;

    // Asks the window manager to bring the window forward, when it still belongs to the pid.
    bool raise(std::int32_t pid, std::uint64_t window);
    // The part of the screen the panels leave free (_NET_WORKAREA of the current desktop), and
    // the whole screen; none when the window manager does not say, or the display is gone.
    std::optional<UrgentWindow::Frame> workArea();
    std::optional<UrgentWindow::Frame> screen();

private:
    explicit FrontWindow(std::unique_ptr<XConnection> connection, Changed changed);
    void read();
    void tell();
    std::optional<std::uint64_t> cardinal(std::uint64_t window, const char* property);
    std::string title(std::uint64_t window);

    std::unique_ptr<XConnection> connection_;
    Changed changed_;
    std::uint64_t shown_ = 0;                               // the window last told
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // held weakly by the first look
};

}  // namespace tolvar
