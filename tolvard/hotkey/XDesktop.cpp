#include "hotkey/XDesktop.hpp"

#include "hotkey/GlobalHotKey.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/TimerSource.hpp"

namespace tolvar {

XDesktop::XDesktop(SerialQueue& queue, Hooks hooks, double retry)
    : queue_(queue), hooks_(std::move(hooks)), retry_(retry) {}

XDesktop::~XDesktop() {
    if (timer_) timer_->cancel();
    *life_ = false;
}

void XDesktop::open() { (void)connect(); }

std::function<void()> XDesktop::lossReport() {
    // A loss is told by each connection that meets it; the first one counts, and only while this
    // object lives.
    return [this, life = std::weak_ptr<bool>(life_)] {
        if (auto alive = life.lock(); alive && *alive) lost();
    };
}

bool XDesktop::connect() {
    auto onLost = lossReport();
    if (hooks_.pressed && !hotKey_) {
        noHotKey_.clear();
        hotKey_ = GlobalHotKey::grab(queue_, hooks_.pressed, onLost, &noHotKey_);
    }
    if (!front_) {
        noFront_.clear();
        front_ = FrontWindow::open(queue_, hooks_.changed, onLost, &noFront_);
    }
    return front_ != nullptr;
}

void XDesktop::lost() {
    bool hadHotKey = hotKey_ != nullptr;
    bool had = hadHotKey || front_;
    // Let both go: a connection that met the loss answers nothing any more.
    hotKey_.reset();
    front_.reset();
    if (gone_ || !had) return;
    gone_ = true;
    noFront_ = "the X11 display is gone";
    if (hooks_.display)
        hooks_.display(false, std::string("The X11 display is gone, so ") +
                                  (hadHotKey ? "Ctrl+Alt+Super+F and the window in front are off"
                                             : "the window in front is not followed") +
                                  ". Tolvar keeps running and looks for the display again every minute");
    timer_ = std::make_unique<TimerSource>(queue_);
    timer_->setHandler([this] { tryAgain(); });
    timer_->schedule(retry_, retry_, 5);
    timer_->resume();
}

void XDesktop::tryAgain() {
    if (!gone_) return;
    if (!connect()) {
        hotKey_.reset();  // all or nothing: the next look opens both again
        return;
    }
    gone_ = false;
    timer_->cancel();  // from its own handler: let go when the display goes again
    std::string text = "The X11 display is back: ";
    if (hotKey_)
        text += "Ctrl+Alt+Super+F frees memory again and the window in front is followed";
    else if (hooks_.pressed)
        text += "the window in front is followed; Ctrl+Alt+Super+F does not free memory here: " + noHotKey_;
    else
        text += "the window in front is followed again";
    if (hooks_.display) hooks_.display(true, text);
}

bool XDesktop::takeHotKeyAgain() {
    // Only where the display is there (the window in front is followed): a display that went
    // away is looked for by the timer, and without one there is nothing to take the key on.
    if (!hooks_.pressed || hotKey_ || gone_ || !front_) return false;
    std::string why;
    hotKey_ = GlobalHotKey::grab(queue_, hooks_.pressed, lossReport(), &why);
    if (!hotKey_) return false;
    noHotKey_.clear();
    return true;
}

bool XDesktop::raise(std::int32_t pid, std::uint64_t window) { return front_ && front_->raise(pid, window); }

std::optional<UrgentWindow::Frame> XDesktop::workArea() { return front_ ? front_->workArea() : std::nullopt; }

std::optional<UrgentWindow::Frame> XDesktop::screen() { return front_ ? front_->screen() : std::nullopt; }

}  // namespace tolvar
