/*
 * Finds libX11 at run time, fills a table of its function pointers, and opens display connections
 * through that table. openDisplay first rules out sessions where a connection would be no use, and
 * only then calls load, so the library stays out of the process until a display is wanted. The
 * outcome of the first load, success or failure, is kept and given to each later caller.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "hotkey/XlibCalls.hpp"

namespace tolvar {

// A failed load is not tried again: call_once counts the early returns as done, so later callers
// get a null table and the same stored reason.
const XlibCalls* XlibCalls::load(std::string* why) {
    static std::once_flag once;
    static const XlibCalls* loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = "Xlib is not installed";
            return;
        }
        auto* calls = new XlibCalls();
// The return leaves the whole lambda at the first missing symbol, before `loaded` is set, so a
// table that callers receive has no null entry.
#define TOLVAR_XLIB_LOAD(name)                                                    \
    calls->name = reinterpret_cast<decltype(calls->name)>(dlsym(library, #name)); \
    if (!calls->name) {                                                           \
        failure = "libX11.so.6 has no " #name;                                    \
        delete calls;                                                             \
        return;                                                                   \
    }
        TOLVAR_XLIB_CALLS(TOLVAR_XLIB_LOAD)
#undef TOLVAR_XLIB_LOAD
        loaded = calls;  // kept for the life of the process, like the library
    });
    if (!loaded && why) *why = failure;
    return loaded;
}

Display* XlibCalls::openDisplay(const XlibCalls** calls, std::string* why) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Checked before DISPLAY, because a Wayland session often sets that too, for XWayland, and a
    // key grabbed there would not cover the desktop.
    if ((wayland && *wayland) || (session && std::string(session) == "wayland")) {
        if (why) *why = "this is a Wayland session, where programs cannot take a key for the whole desktop";
        return nullptr;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (why) *why = "there is no X11 display";
        return nullptr;
    }
    const XlibCalls* x = load(why);
    if (!x) return nullptr;
    // Xlib's own handler prints and ends the process; this one only returns, and each
    // connection's exit handler then marks it lost.
    static std::once_flag quietOnce;
    // Set before the connection is opened. The handler belongs to the process rather than to one
    // display, so once is enough.
    std::call_once(quietOnce, [x] { x->XSetIOErrorHandler([](Display*) { return 0; }); });
    Display* display = x->XOpenDisplay(nullptr);
    if (!display) {
        if (why) *why = std::string("the X11 display ") + name + " could not be opened";
        return nullptr;
    }
    *calls = x;
    return display;
}

}  // namespace tolvar
