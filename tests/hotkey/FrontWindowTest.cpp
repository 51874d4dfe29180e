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
#include "platform/dispatch/SerialQueue.hpp"

// Last: Xlib's macros must not reach the project's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

}  // namespace

TEST(FrontWindow, TellsTheActiveWindowAndRaisesOnlyAWindowOfThePidAsked) {
    TempDir folder;
    VirtualDisplay screen(folder.path());
    if (screen.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    ScopedEnv display("DISPLAY", screen.display());
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    WindowManager wm(screen.display());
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
            &why);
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
    EXPECT_FALSE(FrontWindow::open(queue, nullptr, &why));
    EXPECT_EQ(why, "there is no X11 display");
}
