#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tolvar {

class SerialQueue;
class XConnection;

// Ctrl+Alt+Super+F anywhere on an X11 desktop: the key is grabbed on the root window (with the
// NumLock and CapsLock variants) and its presses are read on the given queue. Xlib is loaded only
// here. Under Wayland or without a display there is no hot key.
class GlobalHotKey {
public:
    // Null with the reason when there is no X11 display to grab the key on. `lost` is told once,
    // on the queue, when the display goes away; the hot key is then dead and may be let go.
    static std::unique_ptr<GlobalHotKey> grab(SerialQueue& queue, std::function<void()> pressed,
                                              std::function<void()> lost, std::string* why);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

private:
    GlobalHotKey(std::unique_ptr<XConnection> connection, std::function<void()> pressed);
    void read();

    std::unique_ptr<XConnection> connection_;
    std::function<void()> pressed_;
};

}  // namespace tolvar
