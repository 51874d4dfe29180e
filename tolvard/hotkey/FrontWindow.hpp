#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvar {

class SerialQueue;
class FdSource;
struct XlibCalls;

// The window in front on an X11 desktop, told by the window manager through _NET_ACTIVE_WINDOW
// with its _NET_WM_PID and _NET_WM_NAME, and raising a window by asking the window manager for
// it. Read on the given queue. Without X11 there is none: no app is ever known to be in front.
class FrontWindow {
public:
    using Changed = std::function<void(std::int32_t pid, std::uint64_t window, const std::string& title)>;

    // Null with the reason when there is no X11 display.
    static std::unique_ptr<FrontWindow> open(SerialQueue& queue, Changed changed, std::string* why);
    ~FrontWindow();
    FrontWindow(const FrontWindow&) = delete;
    FrontWindow& operator=(const FrontWindow&) = delete;

    // Asks the window manager to bring the window forward, when it still belongs to the pid.
    bool raise(std::int32_t pid, std::uint64_t window);

private:
    FrontWindow(const XlibCalls& x, void* display, Changed changed);
    void read();
    void tell();
    std::optional<std::uint64_t> cardinal(std::uint64_t window, const char* property);
    std::string title(std::uint64_t window);

    const XlibCalls& x_;
    void* display_;
    Changed changed_;
    std::unique_ptr<FdSource> watch_;
    std::uint64_t shown_ = 0;  // the window last told
};

}  // namespace tolvar
