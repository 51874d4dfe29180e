#include "hotkey/GlobalHotKey.hpp"

#include "hotkey/XConnection.hpp"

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

std::unique_ptr<GlobalHotKey> GlobalHotKey::grab(SerialQueue& queue, std::function<void()> pressed,
                                                 std::function<void()> lost, std::string* why) {
    auto connection = XConnection::open(queue, why);
    if (!connection) return nullptr;
    const XlibCalls& x = connection->x();
    auto* display = static_cast<Display*>(connection->display());
    x.XSetErrorHandler(noteError);
    Window root = x.XDefaultRootWindow(display);
    KeyCode key = x.XKeysymToKeycode(display, XK_f);
    const unsigned base = ControlMask | Mod1Mask | Mod4Mask;
    // NumLock is Mod2 and CapsLock the lock modifier on the usual layouts: grab every mix.
    grabRefused = false;
    for (unsigned extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
        x.XGrabKey(display, key, base | extra, root, False, GrabModeAsync, GrabModeAsync);
    x.XSync(display, False);
    if (connection->isLost()) {
        if (why) *why = "the X11 display went away";
        return nullptr;
    }
    if (grabRefused || key == 0) {
        if (why) *why = "another program already uses Ctrl+Alt+Super+F";
        return nullptr;
    }
    auto hotKey = std::unique_ptr<GlobalHotKey>(new GlobalHotKey(std::move(connection), std::move(pressed)));
    hotKey->connection_->watch([raw = hotKey.get()] { raw->read(); }, std::move(lost));
    return hotKey;
}

GlobalHotKey::GlobalHotKey(std::unique_ptr<XConnection> connection, std::function<void()> pressed)
    : connection_(std::move(connection)), pressed_(std::move(pressed)) {}

GlobalHotKey::~GlobalHotKey() = default;

void GlobalHotKey::read() {
    const XlibCalls& x = connection_->x();
    auto* display = static_cast<Display*>(connection_->display());
    // A lost display answers no pending events, so the loop ends at once.
    while (x.XPending(display) > 0) {
        XEvent event;
        x.XNextEvent(display, &event);
        if (event.type == KeyPress && pressed_) pressed_();
    }
}

}  // namespace tolvar
