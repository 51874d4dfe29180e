#include "hotkey/GlobalHotKey.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

// Last: Xlib's macros (Status, Bool, None) must not reach the project's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tolvar {

struct GlobalHotKey::Xlib {
#define TOLVAR_XLIB_CALLS(X)                                                                                         \
    X(XOpenDisplay)                                                                                                  \
    X(XCloseDisplay) X(XConnectionNumber) X(XDefaultRootWindow) X(XKeysymToKeycode) X(XGrabKey) X(XSync) X(XPending) \
        X(XNextEvent) X(XSetErrorHandler) X(XFlush)
#define TOLVAR_XLIB_FIELD(name) decltype(&::name) name = nullptr;
    TOLVAR_XLIB_CALLS(TOLVAR_XLIB_FIELD)
#undef TOLVAR_XLIB_FIELD

    static const Xlib* load(std::string* why) {
        static std::once_flag once;
        static const Xlib* loaded = nullptr;
        static std::string failure;
        std::call_once(once, [] {
            void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (!library) {
                failure = "Xlib is not installed";
                return;
            }
            auto* calls = new Xlib();
#define TOLVAR_XLIB_LOAD(name)                                                    \
    calls->name = reinterpret_cast<decltype(calls->name)>(dlsym(library, #name)); \
    if (!calls->name) {                                                           \
        failure = "libX11.so.6 has no " #name;                                    \
        delete calls;                                                             \
        return;                                                                   \
    }
            TOLVAR_XLIB_CALLS(TOLVAR_XLIB_LOAD)
#undef TOLVAR_XLIB_LOAD
            loaded = calls;
        });
        if (!loaded && why) *why = failure;
        return loaded;
    }
};

namespace {
// A refused grab (another program holds the key) arrives as an X error; it must not end the helper.
bool grabRefused = false;
int noteError(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) grabRefused = true;
    return 0;
}
}  // namespace

std::unique_ptr<GlobalHotKey> GlobalHotKey::grab(SerialQueue& queue, std::function<void()> pressed, std::string* why) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((wayland && *wayland) || (session && std::string(session) == "wayland")) {
        if (why) *why = "this is a Wayland session, where programs cannot take a key for the whole desktop";
        return nullptr;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (why) *why = "there is no X11 display";
        return nullptr;
    }
    const Xlib* x = Xlib::load(why);
    if (!x) return nullptr;
    Display* display = x->XOpenDisplay(nullptr);
    if (!display) {
        if (why) *why = std::string("the X11 display ") + name + " could not be opened";
        return nullptr;
    }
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

GlobalHotKey::GlobalHotKey(const Xlib& x, void* display, std::function<void()> pressed)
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
