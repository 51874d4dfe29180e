// What the helper hands to the notifier: alerts, urgent alerts, heads-ups with their key, and the
// summary of freeing memory from the menu or the hot key, by the alert settings.
#include <gtest/gtest.h>

#include "HelperInProcess.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// One call of the helper's notify callback, with its arguments copied so that a test can look at
// them after the call has returned.
struct Posted {
    std::string text;
    bool sound;
    NoticeKind kind;
    std::optional<std::string> headsUp;
};

class HelperNotify : public HelperInProcess {
protected:
    std::vector<Posted> posted;
    void SetUp() override { config = Config{}; }  // every setting as it comes
    // The settings go into config before make() builds the helper from it, and the callback is
    // attached afterwards, to the helper just made. Calling this again does not empty posted.
    void makeWith(bool notifications, bool urgentWindow) {
        config.alerts.notifications = notifications;
        config.alerts.urgentWindow = urgentWindow;
        make();
        helper->notify = [this](const std::string& text, bool sound, NoticeKind kind,
                                const std::optional<std::string>& headsUp) {
            posted.push_back({text, sound, kind, headsUp});
        };
    }
};

}  // namespace

TEST_F(HelperNotify, AnAlertIsPostedOnlyWithNotificationsOn) {
    makeWith(true, false);
    helper->sendAlert("Disk is low", true);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, "Disk is low");
    EXPECT_TRUE(posted[0].sound);
    EXPECT_EQ(posted[0].kind, NoticeKind::alert);
    EXPECT_FALSE(posted[0].headsUp);
    EXPECT_EQ(lastText(Event::Level::alert), "Disk is low");
}

TEST_F(HelperNotify, NoNotificationWithNotificationsOff) {
    makeWith(false, false);
    helper->sendAlert("Disk is low", false);
    helper->sendUrgent("web is down");
    EXPECT_TRUE(posted.empty());
    // Both texts are still recorded as alert events: the settings decide what is posted, not what
    // is logged.
    EXPECT_EQ(texts(Event::Level::alert).size(), 2u);
}

TEST_F(HelperNotify, AnUrgentAlertIsOneCriticalNotification) {
    struct Case {
        bool notifications, urgentWindow;
        // One notification if either setting is on, none if both are off; with both on it is still
        // one, not two.
        size_t posts;
    } cases[] = {{true, true, 1}, {true, false, 1}, {false, true, 1}, {false, false, 0}};
    for (const auto& c : cases) {
        // The rounds share one fixture, so posts of an earlier round would otherwise count in this
        // one.
        posted.clear();
        makeWith(c.notifications, c.urgentWindow);
        helper->sendUrgent("web is down");
        ASSERT_EQ(posted.size(), c.posts) << c.notifications << c.urgentWindow;
        if (c.posts) {
            EXPECT_EQ(posted[0].kind, NoticeKind::urgent);
            EXPECT_EQ(posted[0].text, "web is down");
        }
    }
}

TEST_F(HelperNotify, AHeadsUpCarriesItsKey) {
    makeWith(true, true);
    // The step returns false here although it has posted its notification.
    EXPECT_FALSE(helper->headsUpStep("ai:4242", "ollama (9.0 GB)", "it has been idle", "Stop", false));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].headsUp, std::optional<std::string>("ai:4242"));
    EXPECT_EQ(posted[0].kind, NoticeKind::alert);
    EXPECT_EQ(posted[0].text, lastText(Event::Level::alert));
}

TEST_F(HelperNotify, FreeingMemoryFromTheMenuAlwaysPostsItsSummary) {
    // The same two settings that silence alerts and urgent alerts above do not hold back this
    // summary.
    makeWith(false, false);
    helper->freeMemoryFromMenu();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, helper->status().events.front().text);
    EXPECT_NE(posted[0].text.find("Memory pressure is"), std::string::npos);
    EXPECT_EQ(posted[0].kind, NoticeKind::summary);
}
