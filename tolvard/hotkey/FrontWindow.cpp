#include "hotkey/FrontWindow.hpp"

#include "hotkey/XConnection.hpp"
#include "platform/dispatch/SerialQueue.hpp"

// Last: Xlib's macros (Status, Bool, None) must not reach the project's headers.
#include <X11/Xatom.h>
#include "hotkey/XlibCalls.hpp"

namespace tolvar {

namespace {
// A window that goes while it is read gives an X error; it must not end the helper.
int ignoreError(Display*, XErrorEvent*) { return 0; }
// Titles longer than this are cut: they only name a window in a list.
constexpr long titleLongs = 256;
}  // namespace

std::unique_ptr<FrontWindow> FrontWindow::open(SerialQueue& queue, Changed changed, std::function<void()> lost,
                                               std::string* why) {
    auto connection = XConnection::open(queue, why);
    if (!connection) return nullptr;
    const XlibCalls& x = connection->x();
    auto* display = static_cast<Display*>(connection->display());
    x.XSetErrorHandler(ignoreError);
    x.XSelectInput(display, x.XDefaultRootWindow(display), PropertyChangeMask);
    x.XFlush(display);
    auto front = std::unique_ptr<FrontWindow>(new FrontWindow(std::move(connection), std::move(changed)));
    front->connection_->watch([raw = front.get()] { raw->read(); }, std::move(lost));
    // The first look, once the caller is done; not when the display went away before it.
    queue.async([raw = front.get(), life = std::weak_ptr<int>(front->life_)] {
        if (life.expired()) return;
        raw->tell();
        raw->read();  // what the first look's requests queued
        (void)raw->connection_->check();
    });
    return front;
}

FrontWindow::FrontWindow(std::unique_ptr<XConnection> connection, Changed changed)
    : connection_(std::move(connection)), changed_(std::move(changed)) {}

FrontWindow::~FrontWindow() = default;

void FrontWindow::read() {
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    Atom active = x.XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    // Every request (tell's property reads among them) may pull events off the socket into Xlib's
    // own queue, where the descriptor no longer wakes anyone: so the queue is drained again after
    // each look until a look brings nothing new. A lost display answers no pending events, so the
    // loop ends at once.
    for (;;) {
        bool moved = false;
        while (x.XPending(display) > 0) {
            XEvent event;
            x.XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == active) moved = true;
        }
        if (!moved) return;
        tell();
    }
}

std::optional<std::uint64_t> FrontWindow::cardinal(std::uint64_t window, const char* property) {
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int r = x.XGetWindowProperty(display, static_cast<Window>(window), x.XInternAtom(display, property, False), 0, 1,
                                 False, AnyPropertyType, &type, &format, &count, &after, &data);
    std::optional<std::uint64_t> value;
    // Xlib hands 32-bit items as longs.
    if (r == Success && data && format == 32 && count >= 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) x.XFree(data);
    return value;
}

std::string FrontWindow::title(std::uint64_t window) {
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int r = x.XGetWindowProperty(display, static_cast<Window>(window), x.XInternAtom(display, "_NET_WM_NAME", False), 0,
                                 titleLongs, False, x.XInternAtom(display, "UTF8_STRING", False), &type, &format,
                                 &count, &after, &data);
    std::string text;
    if (r == Success && data && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    if (data) x.XFree(data);
    return text;
}

void FrontWindow::tell() {
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    auto window = cardinal(x.XDefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
    if (!window || *window == 0 || *window == shown_) return;
    auto pid = cardinal(*window, "_NET_WM_PID");
    if (!pid || *pid <= 1 || *pid > 0x7fffffff) return;
    std::string name = title(*window);
    if (connection_->isLost()) return;
    shown_ = *window;
    if (changed_) changed_(static_cast<std::int32_t>(*pid), *window, name);
}

bool FrontWindow::raise(std::int32_t pid, std::uint64_t window) {
    if (!connection_->check()) return false;
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    // A window id may be another program's by now: only a window of that process is raised.
    auto owner = cardinal(window, "_NET_WM_PID");
    if (!connection_->check() || !owner || *owner != static_cast<std::uint64_t>(pid)) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = x.XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked for by a pager-like tool on the person's behalf
    event.xclient.data.l[1] = CurrentTime;
    x.XSendEvent(display, x.XDefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
    x.XFlush(display);
    read();  // what the look at the owner queued
    return connection_->check();
}

std::optional<UrgentWindow::Frame> FrontWindow::workArea() {
    if (!connection_->check()) return std::nullopt;
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    Window root = x.XDefaultRootWindow(display);
    // One x, y, width, height per desktop: the current desktop's, else the first.
    std::uint64_t desktop = cardinal(root, "_NET_CURRENT_DESKTOP").value_or(0);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int r = x.XGetWindowProperty(display, root, x.XInternAtom(display, "_NET_WORKAREA", False), 0, 1024, False,
                                 AnyPropertyType, &type, &format, &count, &after, &data);
    std::optional<UrgentWindow::Frame> area;
    if (r == Success && data && format == 32 && count >= 4) {
        if (desktop >= count / 4) desktop = 0;
        // Xlib hands 32-bit items as longs.
        const auto* v = reinterpret_cast<const long*>(data) + desktop * 4;
        if (v[2] > 0 && v[3] > 0) area = UrgentWindow::Frame{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
    }
    if (data) x.XFree(data);
    if (!connection_->check()) return std::nullopt;
    read();  // what these requests queued
    return area;
}

std::optional<UrgentWindow::Frame> FrontWindow::screen() {
    if (!connection_->check()) return std::nullopt;
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    int screen = x.XDefaultScreen(display);
    int width = x.XDisplayWidth(display, screen), height = x.XDisplayHeight(display, screen);
    if (width <= 0 || height <= 0) return std::nullopt;
    return UrgentWindow::Frame{0, 0, double(width), double(height)};
}

}  // namespace tolvar
