// The window in front and raising a window, on an X server of the test's own where the test
// plays the window manager: it sets the active window and receives the requests to raise one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ChildProcess.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "VirtualDisplay.hpp"
#include "hotkey/FrontWindow.hpp"
#include "hotkey/XDesktop.hpp"
#include "platform/dispatch/SerialQueue.hpp"

// Last: Xlib's macros must not reach the project's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The test's own client: a window with a pid and a title, and the root window's redirect.
struct WindowManager {
    Display* display = nullptr;
    Window root = 0;

    explicit WindowManager(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        if (!display) return;
        root = DefaultRootWindow(display);
        XSelectInput(display, root, SubstructureRedirectMask);
        XSync(display, False);
    }
    ~WindowManager() {
        if (display) XCloseDisplay(display);
    }
    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    Window window(long pid, const std::string& title) {
        Window w = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XChangeProperty(display, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XChangeProperty(display, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        XSync(display, False);
        return w;
    }
    void cardinals(Window w, const char* name, std::vector<long> values) {
        XChangeProperty(display, w, atom(name), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
        XSync(display, False);
    }
    void activate(Window w) {
        long id = long(w);
        XChangeProperty(display, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&id), 1);
        XSync(display, False);
    }
    // The window of the next request to make a window active, within the deadline; 0 for none.
    Window raised(double seconds) {
        Window found = 0;
        waitFor(
            [&] {
                while (XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW"))
                        found = event.xclient.window;
                }
                return found != 0;
            },
            seconds);
        return found;
    }
};

// An X server of the test's own, named in the environment as an X11 session's display.
struct OwnDisplay {
    TempDir folder;
    std::unique_ptr<VirtualDisplay> screen = std::make_unique<VirtualDisplay>(folder.path());
    std::optional<ScopedEnv> display, wayland, session;

    OwnDisplay() {
        if (screen->display().empty()) return;
        display.emplace("DISPLAY", screen->display());
        wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
        session.emplace("XDG_SESSION_TYPE", "x11");
    }
    bool missing() const { return screen->display().empty(); }
};

}  // namespace

TEST(FrontWindow, TellsTheActiveWindowAndRaisesOnlyAWindowOfThePidAsked) {
    OwnDisplay own;
    if (own.missing()) GTEST_SKIP() << "Xvfb is not installed";
    WindowManager wm(own.screen->display());
    ASSERT_TRUE(wm.display);
    Window editor = wm.window(4242, "notes.txt — Editor");
    Window other = wm.window(4343, "Other");

    SerialQueue queue("test.front");
    std::mutex lock;
    std::vector<std::tuple<std::int32_t, std::uint64_t, std::string>> told;
    std::string why;
    auto front = queue.sync([&] {
        return FrontWindow::open(
            queue,
            [&](std::int32_t pid, std::uint64_t window, const std::string& title) {
                std::lock_guard guard(lock);
                told.emplace_back(pid, window, title);
            },
            nullptr, &why);
    });
    ASSERT_TRUE(front) << why;
    auto count = [&] {
        std::lock_guard guard(lock);
        return told.size();
    };

    wm.activate(editor);
    ASSERT_TRUE(waitFor([&] { return count() == 1; }, 20));
    EXPECT_EQ(told[0], std::make_tuple(4242, std::uint64_t(editor), std::string("notes.txt — Editor")));
    wm.activate(other);
    ASSERT_TRUE(waitFor([&] { return count() == 2; }, 20));
    EXPECT_EQ(std::get<0>(told[1]), 4343);

    // A window id that is not the pid's is left alone; the pid's own is asked for.
    EXPECT_FALSE(queue.sync([&] { return front->raise(4343, editor); }));
    EXPECT_TRUE(queue.sync([&] { return front->raise(4242, editor); }));
    EXPECT_EQ(wm.raised(20), editor);
    queue.sync([&] { front.reset(); });
}

TEST(FrontWindow, WithoutADisplayThereIsNone) {
    ScopedEnv display("DISPLAY", std::nullopt);
    SerialQueue queue("test.front");
    std::string why;
    EXPECT_FALSE(FrontWindow::open(queue, nullptr, nullptr, &why));
    EXPECT_EQ(why, "there is no X11 display");
}

TEST(FrontWindow, TellsTheWorkAreaOfTheCurrentDesktopAndTheScreen) {
    OwnDisplay own;
    if (own.missing()) GTEST_SKIP() << "Xvfb is not installed";
    WindowManager wm(own.screen->display());
    ASSERT_TRUE(wm.display);

    SerialQueue queue("test.front");
    std::string why;
    auto front = queue.sync([&] { return FrontWindow::open(queue, nullptr, nullptr, &why); });
    ASSERT_TRUE(front) << why;
    using Frame = UrgentWindow::Frame;
    EXPECT_EQ(queue.sync([&] { return front->workArea(); }), std::nullopt) << "no window manager says it";
    EXPECT_EQ(queue.sync([&] { return front->screen(); }), (Frame{0, 0, 640, 480}));
    // Two desktops, the second one current; a panel of 24 along the top of it.
    wm.cardinals(wm.root, "_NET_WORKAREA", {0, 30, 640, 450, 0, 24, 600, 456});
    wm.cardinals(wm.root, "_NET_CURRENT_DESKTOP", {1});
    EXPECT_EQ(queue.sync([&] { return front->workArea(); }), (Frame{0, 24, 600, 456}));
    queue.sync([&] { front.reset(); });
}

// The display going away ends only the X side: the hot key and the window in front go, one report
// says so, calls answer at once, and the display is taken up again once it is back.
TEST(XDesktop, LosingTheDisplayEndsOnlyTheXSideAndItIsTakenUpAgainWhenBack) {
    OwnDisplay own;
    if (own.missing()) GTEST_SKIP() << "Xvfb is not installed";
    auto& screen = own.screen;
    int number = *screen->number();

    SerialQueue queue("test.x");
    std::mutex lock;
    std::vector<std::pair<bool, std::string>> reports;
    auto reported = [&] {
        std::lock_guard guard(lock);
        return reports;
    };
    XDesktop::Hooks hooks;
    hooks.pressed = [] {};
    hooks.display = [&](bool up, const std::string& text) {
        std::lock_guard guard(lock);
        reports.emplace_back(up, text);
    };
    // Looks again only when the test says: the timer's minute is not waited for.
    auto x = queue.sync([&] { return std::make_unique<XDesktop>(queue, hooks, 3600.0); });
    queue.sync([&] { x->open(); });
    EXPECT_EQ(x->noHotKey(), "");
    EXPECT_EQ(x->noFront(), "");

    screen->kill();
    ASSERT_TRUE(waitFor([&] { return reported().size() == 1; }, 20));
    EXPECT_EQ(reported()[0],
              std::make_pair(false, std::string("The X11 display is gone, so Ctrl+Alt+Super+F and the window in front "
                                                "are off. Tolvar keeps running and looks for the display again every "
                                                "minute")));
    EXPECT_TRUE(queue.sync([&] { return x->gone(); }));
    EXPECT_FALSE(queue.sync([&] { return x->raise(4242, 7); }));
    EXPECT_EQ(queue.sync([&] { return x->workArea(); }), std::nullopt);
    queue.sync([&] { x->tryAgain(); });  // still gone
    EXPECT_EQ(reported().size(), 1u);

    screen = std::make_unique<VirtualDisplay>(own.folder.path(), number);
    ASSERT_FALSE(screen->display().empty()) << "the number was taken meanwhile";
    queue.sync([&] { x->tryAgain(); });
    ASSERT_EQ(reported().size(), 2u);
    EXPECT_EQ(reported()[1],
              std::make_pair(true, std::string("The X11 display is back: Ctrl+Alt+Super+F frees memory again and the "
                                               "window in front is followed")));
    EXPECT_FALSE(queue.sync([&] { return x->gone(); }));
    EXPECT_TRUE(queue.sync([&] { return x->screen().has_value(); }));
    queue.sync([&] { x.reset(); });
}

namespace {
// Another program's hold on Ctrl+Alt+Super+F; false when the server refused it (someone holds it).
bool refusedGrab = false;
bool grabHotKey(Display* display) {
    refusedGrab = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refusedGrab = true;
        return 0;
    });
    XGrabKey(display, XKeysymToKeycode(display, XK_f), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(display),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !refusedGrab;
}
}  // namespace

// A key another program holds at start is taken at the first reading after that program let it
// go, and only then; the tries while it is held change nothing and say nothing.
TEST(XDesktop, TheHotKeyIsTakenAtTheFirstReadingAfterAnotherProgramLetsItGo) {
    OwnDisplay own;
    if (own.missing()) GTEST_SKIP() << "Xvfb is not installed";
    Display* other = XOpenDisplay(own.screen->display().c_str());
    ASSERT_TRUE(other);
    ASSERT_TRUE(grabHotKey(other));

    SerialQueue queue("test.x");
    int reports = 0;
    XDesktop::Hooks hooks;
    hooks.pressed = [] {};
    hooks.display = [&](bool, const std::string&) { ++reports; };
    auto x = queue.sync([&] { return std::make_unique<XDesktop>(queue, hooks, 3600.0); });
    queue.sync([&] { x->open(); });
    EXPECT_FALSE(queue.sync([&] { return x->holdsHotKey(); }));
    EXPECT_EQ(queue.sync([&] { return x->noHotKey(); }), "another program already uses Ctrl+Alt+Super+F");
    // A reading while the other program still holds it.
    EXPECT_FALSE(queue.sync([&] { return x->takeHotKeyAgain(); }));
    EXPECT_FALSE(queue.sync([&] { return x->holdsHotKey(); }));

    XUngrabKey(other, XKeysymToKeycode(other, XK_f), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other));
    XSync(other, False);
    // The next reading takes it.
    EXPECT_TRUE(queue.sync([&] { return x->takeHotKeyAgain(); }));
    EXPECT_TRUE(queue.sync([&] { return x->holdsHotKey(); }));
    EXPECT_EQ(queue.sync([&] { return x->noHotKey(); }), "");
    EXPECT_FALSE(queue.sync([&] { return x->takeHotKeyAgain(); }));  // held: nothing more to take
    // Held for real: the other program is refused now.
    EXPECT_FALSE(grabHotKey(other));
    EXPECT_EQ(reports, 0);
    XCloseDisplay(other);
    queue.sync([&] { x.reset(); });
}
