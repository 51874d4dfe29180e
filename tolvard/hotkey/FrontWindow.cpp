#include "hotkey/FrontWindow.hpp"

#include "platform/dispatch/FdSource.hpp"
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

std::unique_ptr<FrontWindow> FrontWindow::open(SerialQueue& queue, Changed changed, std::string* why) {
    const XlibCalls* x = nullptr;
    Display* display = XlibCalls::openDisplay(&x, why);
    if (!display) return nullptr;
    x->XSetErrorHandler(ignoreError);
    x->XSelectInput(display, x->XDefaultRootWindow(display), PropertyChangeMask);
    x->XFlush(display);
    auto front = std::unique_ptr<FrontWindow>(new FrontWindow(*x, display, std::move(changed)));
    front->watch_ = std::make_unique<FdSource>(queue, x->XConnectionNumber(display), FdSource::readable);
    front->watch_->setHandler([raw = front.get()](unsigned events) {
        if (events & (FdSource::hangup | FdSource::error)) {
            raw->watch_->cancel();  // the display went away: nothing is in front from now on
            return;
        }
        raw->read();
    });
    front->watch_->resume();
    queue.async([raw = front.get()] { raw->tell(); });
    return front;
}

FrontWindow::FrontWindow(const XlibCalls& x, void* display, Changed changed)
    : x_(x), display_(display), changed_(std::move(changed)) {}

FrontWindow::~FrontWindow() {
    if (watch_) watch_->cancel();
    watch_.reset();
    x_.XCloseDisplay(static_cast<Display*>(display_));
}

void FrontWindow::read() {
    auto* display = static_cast<Display*>(display_);
    Atom active = x_.XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    bool moved = false;
    while (x_.XPending(display) > 0) {
        XEvent event;
        x_.XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active) moved = true;
    }
    if (moved) tell();
}

std::optional<std::uint64_t> FrontWindow::cardinal(std::uint64_t window, const char* property) {
    auto* display = static_cast<Display*>(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int r = x_.XGetWindowProperty(display, static_cast<Window>(window), x_.XInternAtom(display, property, False), 0, 1,
                                  False, AnyPropertyType, &type, &format, &count, &after, &data);
    std::optional<std::uint64_t> value;
    // Xlib hands 32-bit items as longs.
    if (r == Success && data && format == 32 && count >= 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) x_.XFree(data);
    return value;
}

std::string FrontWindow::title(std::uint64_t window) {
    auto* display = static_cast<Display*>(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int r = x_.XGetWindowProperty(display, static_cast<Window>(window), x_.XInternAtom(display, "_NET_WM_NAME", False),
                                  0, titleLongs, False, x_.XInternAtom(display, "UTF8_STRING", False), &type, &format,
                                  &count, &after, &data);
    std::string text;
    if (r == Success && data && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    if (data) x_.XFree(data);
    return text;
}

void FrontWindow::tell() {
    auto* display = static_cast<Display*>(display_);
    auto window = cardinal(x_.XDefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
    if (!window || *window == 0 || *window == shown_) return;
    auto pid = cardinal(*window, "_NET_WM_PID");
    if (!pid || *pid <= 1 || *pid > 0x7fffffff) return;
    shown_ = *window;
    if (changed_) changed_(static_cast<std::int32_t>(*pid), *window, title(*window));
}

bool FrontWindow::raise(std::int32_t pid, std::uint64_t window) {
    auto* display = static_cast<Display*>(display_);
    // A window id may be another program's by now: only a window of that process is raised.
    auto owner = cardinal(window, "_NET_WM_PID");
    if (!owner || *owner != static_cast<std::uint64_t>(pid)) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = x_.XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked for by a pager-like tool on the person's behalf
    event.xclient.data.l[1] = CurrentTime;
    x_.XSendEvent(display, x_.XDefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                  &event);
    x_.XFlush(display);
    return true;
}

}  // namespace tolvar
