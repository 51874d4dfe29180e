#include "hotkey/GlobalHotKey.hpp"

#include <cstdlib>

#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

// Last: Xlib's macros (Status, Bool, None) must not reach the project's headers.
#include <X11/keysym.h>
#include "hotkey/XlibCalls.hpp"

namespace tolvar {

namespace {
// A refused grab (another program holds the key) arrives as an X error; it must not end the helper.
bool grabRefused = false;
int noteError(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) grabRefused = true;
    return 0;
}
}  // namespace

std::unique_ptr<GlobalHotKey> GlobalHotKey::grab(SerialQueue& queue, std::function<void()> pressed, std::string* why) {
    const XlibCalls* x = nullptr;
    Display* display = XlibCalls::openDisplay(&x, why);
    if (!display) return nullptr;
    x->XSetErrorHandler(noteError);
    Window root = x->XDefaultRootWindow(display);
    KeyCode key = x->XKeysymToKeycode(display, XK_f);
    const unsigned base = ControlMask | Mod1Mask | Mod4Mask;
    // NumLock is Mod2 and CapsLock the lock modifier on the usual layouts: grab every mix.
    grabRefused = false;
    for (unsigned extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
        x->XGrabKey(display, key, base | extra, root, False, GrabModeAsync, GrabModeAsync);
    x->XSync(display, False);
    if (grabRefused || key == 0) {
        x->XCloseDisplay(display);
        if (why) *why = "another program already uses Ctrl+Alt+Super+F";
        return nullptr;
    }
    auto hotKey = std::unique_ptr<GlobalHotKey>(new GlobalHotKey(*x, display, std::move(pressed)));
    hotKey->watch_ = std::make_unique<FdSource>(queue, x->XConnectionNumber(display), FdSource::readable);
    hotKey->watch_->setHandler([raw = hotKey.get()](unsigned events) {
        if (events & (FdSource::hangup | FdSource::error)) {
            raw->watch_->cancel();  // the display went away: no hot key from now on
            return;
        }
        raw->read();
    });
    hotKey->watch_->resume();
    return hotKey;
}

GlobalHotKey::GlobalHotKey(const XlibCalls& x, void* display, std::function<void()> pressed)
    : x_(x), display_(display), pressed_(std::move(pressed)) {}

GlobalHotKey::~GlobalHotKey() {
    if (watch_) watch_->cancel();
    watch_.reset();
    x_.XCloseDisplay(static_cast<Display*>(display_));
}

void GlobalHotKey::read() {
    auto* display = static_cast<Display*>(display_);
    while (x_.XPending(display) > 0) {
        XEvent event;
        x_.XNextEvent(display, &event);
        if (event.type == KeyPress && pressed_) pressed_();
    }
}

}  // namespace tolvar
