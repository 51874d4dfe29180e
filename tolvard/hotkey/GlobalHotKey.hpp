#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tolvar {

class SerialQueue;
class FdSource;
struct XlibCalls;

// Ctrl+Alt+Super+F anywhere on an X11 desktop: the key is grabbed on the root window (with the
// NumLock and CapsLock variants) and its presses are read on the given queue. Xlib is loaded only
// here. Under Wayland or without a display there is no hot key.
class GlobalHotKey {
public:
    // Null with the reason when there is no X11 display to grab the key on.
    static std::unique_ptr<GlobalHotKey> grab(SerialQueue& queue, std::function<void()> pressed, std::string* why);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

private:
    GlobalHotKey(const XlibCalls& x, void* display, std::function<void()> pressed);
    void read();

    const XlibCalls& x_;
    void* display_;
    std::function<void()> pressed_;
    std::unique_ptr<FdSource> watch_;
};

}  // namespace tolvar
