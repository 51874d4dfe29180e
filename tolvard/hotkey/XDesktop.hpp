#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hotkey/FrontWindow.hpp"
#include "menu/UrgentWindow.hpp"

namespace tolvar {

class SerialQueue;
class TimerSource;
class GlobalHotKey;

// The helper's side on the X11 display: the global hot key (only where it is asked for: it comes
// with the menu) and the window in front, on one queue. When the display goes away both go with
// it, and `display` is told once; the display is looked for again at most once every
// `retrySeconds`, and `display` is told when it is back. Nothing here ends the process.
class XDesktop {
public:
    struct Hooks {
        // The hot key was pressed; empty: no hot key is grabbed.
        std::function<void()> pressed;
        FrontWindow::Changed changed;
        // The display went away (false) or came back (true), with the sentence that says so.
        std::function<void(bool up, const std::string& text)> display;
    };

    static constexpr double retrySeconds = 60;

    XDesktop(SerialQueue& queue, Hooks hooks, double retry = retrySeconds);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // The first look at the display; call on the queue.
    void open();
    // Why there is no hot key when one was asked for (empty while there is one, or none asked).
    const std::string& noHotKey() const { return noHotKey_; }
    // Whether the hot key is taken now, so that the menu may show it.
    bool holdsHotKey() const { return hotKey_ != nullptr; }
    // Why nothing tells the window in front (empty while something does).
    const std::string& noFront() const { return noFront_; }
    // Whether the display went away and is not back.
    bool gone() const { return gone_; }

    // Raises the window when the display is there and the window still belongs to the pid.
    bool raise(std::int32_t pid, std::uint64_t window);
    std::optional<UrgentWindow::Frame> workArea();
    std::optional<UrgentWindow::Frame> screen();

    // One more look for a display that went away (the timer's, and tests').
    void tryAgain();
    // Takes the hot key when the display is there and the program that held it let it go; quiet
    // while it is still held. True when it was taken now. Called at each of the helper's readings.
    bool takeHotKeyAgain();

private:
    // Opens what is missing; true when the window in front is followed.
    bool connect();
    // What a connection calls when it meets the display's loss.
    std::function<void()> lossReport();
    void lost();

    SerialQueue& queue_;
    Hooks hooks_;
    double retry_;
    std::unique_ptr<GlobalHotKey> hotKey_;
    std::unique_ptr<FrontWindow> front_;
    std::unique_ptr<TimerSource> timer_;
    std::string noHotKey_;
    std::string noFront_;
    bool gone_ = false;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);  // held weakly by the loss reports
};

}  // namespace tolvar
