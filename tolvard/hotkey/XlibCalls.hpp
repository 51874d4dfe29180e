#pragma once
// The Xlib calls the desktop parts use, loaded from libX11 when a display is first needed, so a
// helper without a display (and the command-line tool) never loads it. libX11 1.7 or later: the
// per-connection I/O error exit handler is what lets the helper outlive its display. Include last: Xlib's
// macros (Status, Bool, None) must not reach the project's headers.
#include <X11/Xlib.h>

#include <string>

namespace tolvar {

struct XlibCalls {
// One call per line keeps the list easy to read and extend.
// clang-format off
#define TOLVAR_XLIB_CALLS(X)  \
    X(XOpenDisplay)           \
    X(XCloseDisplay)          \
    X(XConnectionNumber)      \
    X(XDefaultRootWindow)     \
    X(XKeysymToKeycode)       \
    X(XGrabKey)               \
    X(XSync)                  \
    X(XPending)               \
    X(XNextEvent)             \
    X(XSetErrorHandler)       \
    X(XFlush)                 \
    X(XInternAtom)            \
    X(XGetWindowProperty)     \
    X(XFree)                  \
    X(XSelectInput)           \
    X(XSendEvent)             \
    X(XSetIOErrorHandler)     \
    X(XSetIOErrorExitHandler) \
    X(XDefaultScreen)         \
    X(XDisplayWidth)          \
    X(XDisplayHeight)
// clang-format on
#define TOLVAR_XLIB_FIELD(name) decltype(&::name) name = nullptr;
    TOLVAR_XLIB_CALLS(TOLVAR_XLIB_FIELD)
#undef TOLVAR_XLIB_FIELD

    // The calls, loaded once for the process; null with the reason when libX11 is missing.
    static const XlibCalls* load(std::string* why);
    // A connection of its own to the X11 display, with the calls; null with the reason under
    // Wayland, without a display, or when it cannot be opened. Xlib's process-wide I/O error
    // handler is then one that returns, so that losing the display never ends the process by
    // itself; the caller sets the connection's exit handler (XConnection does) before any call.
    static Display* openDisplay(const XlibCalls** calls, std::string* why);
};

}  // namespace tolvar
