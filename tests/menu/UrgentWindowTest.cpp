// The urgent panel as a model: its text, where it stands, what it tells and what its buttons do.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "menu/UrgentWindow.hpp"

using namespace tolvar;
using Frame = UrgentWindow::Frame;

namespace {

// Stands in for the desktop: a test sets the two frames and reads back what the panel announced,
// notified or opened. Both frames start empty, which means there is no work area or screen to
// read.
struct Desk {
    std::optional<Frame> workArea;
    std::optional<Frame> screen;
    std::vector<std::string> announced;
    std::vector<std::string> notified;
    int opened = 0;

    // Each callback holds a pointer to this Desk and reads its fields when called, so a test can
    // move the work area between two messages. The Desk must therefore stay in place and outlive
    // the panel, which is why it is declared first.
    UrgentWindow::World world() {
        UrgentWindow::World w;
        w.workArea = [this] { return workArea; };
        w.screen = [this] { return screen; };
        w.announce = [this](const std::string& text) { announced.push_back(text); };
        w.notify = [this](const std::string& message) { notified.push_back(message); };
        w.openApp = [this] { ++opened; };
        return w;
    }
};

}  // namespace

TEST(UrgentWindow, TwoMessagesReuseOnePanelAndEachIsAnnouncedAndNotified) {
    Desk desk;
    desk.workArea = Frame{0, 30, 1920, 1050};  // a panel of 30 along the top
    UrgentWindow panel(desk.world());
    EXPECT_FALSE(panel.visible());
    EXPECT_EQ(panel.frame(), (Frame{0, 0, 380, 120})) << "at the origin until the first message";

    panel.show("api is down");
    EXPECT_TRUE(panel.visible());
    EXPECT_EQ(panel.text(), "api is down");
    // The panel keeps 16 from the right and top edges of the work area: x is 1920 - 380 - 16 =
    // 1524 and y is 30 + 16 = 46.
    EXPECT_EQ(panel.frame(), (Frame{1920 - 380 - 16, 30 + 16, 380, 120}));

    panel.close();  // OK
    EXPECT_FALSE(panel.visible());
    desk.workArea = Frame{100, 0, 1280, 700};  // the work area moved (another panel layout)
    panel.show("db is down");
    EXPECT_TRUE(panel.visible());
    EXPECT_EQ(panel.text(), "db is down") << "the second text replaces the first";
    // The work area's own left edge counts, so x is 100 + 1280 - 380 - 16 = 984.
    EXPECT_EQ(panel.frame(), (Frame{100 + 1280 - 380 - 16, 16, 380, 120})) << "placed again";
    EXPECT_EQ(panel.shown(), 2);
    EXPECT_EQ(desk.announced, (std::vector<std::string>{"Tolvar: api is down", "Tolvar: db is down"}));
    EXPECT_EQ(desk.notified, (std::vector<std::string>{"api is down", "db is down"}));
    EXPECT_EQ(desk.opened, 0);
}

TEST(UrgentWindow, TheScreenStandsInForTheWorkAreaAndWithNeitherThePanelStaysWhereItWas) {
    Desk desk;
    desk.screen = Frame{0, 0, 640, 480};
    UrgentWindow panel(desk.world());
    panel.show("api is down");
    EXPECT_EQ(panel.frame(), (Frame{640 - 380 - 16, 16, 380, 120}));

    desk.screen.reset();  // the display went away
    panel.show("db is down");
    // With no frame to go by, x stays at the 244 worked out for the first message and does not
    // fall back to the origin.
    EXPECT_EQ(panel.frame(), (Frame{640 - 380 - 16, 16, 380, 120}));
    EXPECT_TRUE(panel.visible());
    EXPECT_EQ(desk.announced.back(), "Tolvar: db is down");

    // The callbacks are empty here, and calling an empty std::function throws, so the panel has to
    // test each one first.
    UrgentWindow bare(UrgentWindow::World{});
    bare.show("api is down");  // nothing to read or tell through: the model alone
    EXPECT_EQ(bare.frame(), (Frame{0, 0, 380, 120}));
    EXPECT_TRUE(bare.visible());
}

TEST(UrgentWindow, ALongMessageMakesThePanelTallerWithItsTopEdgeStaying) {
    Desk desk;
    desk.workArea = Frame{0, 0, 1000, 800};
    UrgentWindow panel(desk.world());
    // There is no space or line break in this text, so its height has to come from its length.
    std::string longText(400, 'x');
    panel.show(longText);
    EXPECT_GT(panel.frame().height, 120);
    EXPECT_EQ(panel.frame().y, 16);
    EXPECT_EQ(panel.frame().x, 1000 - 380 - 16);
    EXPECT_EQ(panel.frame().width, 380);
    EXPECT_EQ(UrgentWindow::fittingSize("short").height, 120);
    // Only 23 characters, yet taller than the minimum, because line breaks count as well as
    // length.
    EXPECT_GT(UrgentWindow::fittingSize("one\ntwo\nthree\nfour\nfive").height, 120) << "each line wraps on its own";
}

TEST(UrgentWindow, OpenTolvarHidesThenOpensTheHelpersFolder) {
    Desk desk;
    UrgentWindow panel(desk.world());
    panel.show("api is down");
    panel.openApp();
    EXPECT_FALSE(panel.visible());
    EXPECT_EQ(desk.opened, 1);
    EXPECT_EQ(panel.text(), "api is down") << "kept for the next message";
}
