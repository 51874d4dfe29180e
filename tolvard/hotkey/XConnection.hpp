#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tolvar {

class SerialQueue;
class FdSource;
struct XlibCalls;

// One connection of the helper's own to the X11 display, read on a queue. Losing the display
// (a server that ends, a dropped TCP display) ends only this connection, never the process: Xlib
// then returns from the call that met the loss and answers every later call at once, `lost` is
// told once on the queue, and the connection is closed when its owner lets it go.
class XConnection {
public:
    // Null with the reason under Wayland, without a display, or when it cannot be opened.
    static std::unique_ptr<XConnection> open(SerialQueue& queue, std::string* why);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    const XlibCalls& x() const { return x_; }
    void* display() const { return display_; }

    // Starts reading: `readable` when the server sent something, `lost` (on the queue, once)
    // when the display went away.
    void watch(std::function<void()> readable, std::function<void()> lost);
    // After a run of Xlib calls: true while the display is there; once it is gone, stops reading,
    // tells `lost` and gives false.
    bool check();
    // The display went away (Xlib's I/O error on this connection, or the socket hung up).
    bool isLost() const { return broken_; }

private:
    XConnection(SerialQueue& queue, const XlibCalls& x, void* display);
    friend void markLost(XConnection& connection);

    SerialQueue& queue_;
    const XlibCalls& x_;
    void* display_;
    std::unique_ptr<FdSource> watch_;
    std::function<void()> lost_;
    bool broken_ = false;
    bool told_ = false;
};

}  // namespace tolvar
