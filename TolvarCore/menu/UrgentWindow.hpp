#pragma once
#include <functional>
#include <optional>
#include <string>

namespace tolvar {

// The small floating panel that shows one urgent message (a service of the person's is down) in
// the top-right corner so that it cannot be missed, as a model: its text, where it stands, whether
// it shows, and what its two buttons do. On this desktop it is shown as one critical notification
// (the notifier's urgent one, which the next message replaces), which is also what a screen reader
// reads: the helper has logged the alert already. One model serves the process; it is made once and
// reused for every message. Main queue only.
class UrgentWindow {
public:
    // A rectangle on the screen in pixels, the origin at the top left (as X11 counts).
    struct Frame {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Frame&) const = default;
    };

    // What the panel reads and acts through; each may be left empty.
    struct World {
        // The part of the screen panels and docks leave free (_NET_WORKAREA), else the screen.
        std::function<std::optional<Frame>()> workArea;
        std::function<std::optional<Frame>()> screen;
        // Records what a screen reader is told: "Tolvar: " and the message.
        std::function<void(const std::string& text)> announce;
        // Shows the message as the one critical notification.
        std::function<void(const std::string& message)> notify;
        // Opens the helper's folder (there is no app apart from the helper).
        std::function<void()> openApp;
    };

    static constexpr double width = 380;
    static constexpr double height = 120;  // the least, and the panel's size before its first message
    static constexpr double margin = 16;   // from the top-right corner of the free area

    explicit UrgentWindow(World world);

    // Sets the text, places the panel for it, shows it, and announces and notifies the message.
    void show(const std::string& message);
    // "OK": hides the panel; it is kept for the next message.
    void close();
    // "Open Tolvar": hides the panel, then opens the helper's folder.
    void openApp();

    const std::string& text() const { return text_; }
    const Frame& frame() const { return frame_; }
    bool visible() const { return visible_; }
    // How many messages the panel has shown.
    int shown() const { return shown_; }

    // The panel's size for a message: 380 wide, the label wrapped at 300 and at least 120 high.
    static Frame fittingSize(const std::string& message);

private:
    World world_;
    std::string text_;
    Frame frame_{0, 0, width, height};
    bool visible_ = false;
    int shown_ = 0;
};

}  // namespace tolvar
