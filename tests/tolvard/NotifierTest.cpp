// The notifier: what it posts for alerts, urgent alerts and heads-ups, and where the answers go,
// first against a recording center, then over a real session bus of the test's own with a fake
// notification server on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "PrivateBus.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "desktop/SessionBus.hpp"
#include "notifier/BusNotifications.hpp"
#include "notifier/Notifier.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "statusmenu/MenuFace.hpp"
#include "statusmenu/NotificationAlerts.hpp"
#include "statusmenu/StatusMenu.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// Gives ids 1, 2, ... (or the id replaced) and keeps what was posted.
class RecordingCenter : public NotificationCenter {
public:
    // Entry i holds the i-th post, counted from 0. Unless the post replaced another, its id is i +
    // 1.
    std::vector<Notification> posted;
    std::vector<std::uint32_t> closedIds;
    // Makes post answer 0, the id that means nothing was shown.
    bool missing = false;
    // Recording is all it does: no closed callback follows, so the notifier still knows the id
    // afterwards. A test that wants the id forgotten calls closed itself.
    void close(std::uint32_t id) override { closedIds.push_back(id); }
    void post(const Notification& n, std::function<void(std::uint32_t)> done) override {
        if (missing) return done(0);
        posted.push_back(n);
        // A replacing post also grows the vector, so ids can skip: after posts 1, 2 and one that
        // replaces 1, the next new id is 4. The callback runs before post returns, so the notifier
        // knows the id by the time notify comes back.
        done(n.replaces ? n.replaces : std::uint32_t(posted.size()));
    }
};

// Keeps the action keys in their posted order and drops the labels, for tests where the wording of
// a button does not matter.
std::vector<std::string> actionIds(const Notification& n) {
    std::vector<std::string> ids;
    for (const auto& action : n.actions) ids.push_back(action.first);
    return ids;
}

}  // namespace

TEST(Notifier, BuildsEachKindOfNotification) {
    struct Case {
        const char* name;
        bool sound, urgent, headsUp;
        // Key and label of each button. The vectors are compared whole, so the order counts as
        // much as the text.
        std::vector<std::pair<std::string, std::string>> actions;
        std::uint8_t urgency;
        bool sounds;
        // -1 leaves the time on screen to the server, 0 keeps the notification until it is dealt
        // with. Just the urgent row expects 0.
        std::int32_t expire;
    } cases[] = {
        {"alert", false, false, false, {{"default", "Open Tolvar"}}, 1, false, -1},
        {"alert with sound", true, false, false, {{"default", "Open Tolvar"}}, 1, true, -1},
        {"heads-up",
         false,
         false,
         true,
         {{"default", "Open Tolvar"}, {"keep", "Keep It Running"}, {"now", "Do It Now"}},
         1,
         false,
         -1},
        {"urgent", false, true, false, {{"default", "Open Tolvar"}, {"ok", "OK"}}, 2, true, 0},
    };
    for (const auto& c : cases) {
        // The last argument is the id to replace, 0 for none. The line break in the text has to
        // come out as a single space. The urgent row passes sound as false and still expects a
        // sound, so urgency alone turns it on.
        Notification n = Notifier::build("Text\nwith a break", c.sound, c.urgent, c.headsUp, 0);
        EXPECT_EQ(n.summary, "Tolvar") << c.name;
        EXPECT_EQ(n.body, "Text with a break") << c.name;
        EXPECT_EQ(n.actions, c.actions) << c.name;
        EXPECT_EQ(n.urgency, c.urgency) << c.name;
        EXPECT_EQ(n.sound, c.sounds) << c.name;
        EXPECT_EQ(n.expireMs, c.expire) << c.name;
    }
}

TEST(Notifier, AdaptsToTheServersCapabilities) {
    // Built as a heads-up with sound, so there are three actions and a sound for forServer to drop
    // or keep.
    Notification n = Notifier::build("a < b & c > d", true, false, true, 0);
    // A server that lists neither markup nor actions nor sound gets the text unescaped, since it
    // would show &lt; literally, and loses the buttons and the sound.
    Notification plain = forServer(n, {"body"});
    EXPECT_EQ(plain.body, "a < b & c > d");
    EXPECT_TRUE(plain.actions.empty());
    EXPECT_FALSE(plain.sound);
    Notification rich = forServer(n, {"body", "body-markup", "actions", "sound"});
    // Each character is escaped exactly once. If the ampersand were handled after the angle
    // brackets, &lt; would become &amp;lt; and this comparison would fail.
    EXPECT_EQ(rich.body, "a &lt; b &amp; c &gt; d");
    EXPECT_EQ(rich.actions.size(), 3u);
    EXPECT_TRUE(rich.sound);
}

TEST(Notifier, HandsHeadsUpAnswersBackAndOpensTheAppOnAClick) {
    auto center = std::make_shared<RecordingCenter>();
    Notifier notifier(center);
    // The key given to notify, and true for "keep" or false for "now".
    std::vector<std::pair<std::string, bool>> answers;
    int opened = 0;
    notifier.answered = [&](const std::string& key, bool keep) { answers.emplace_back(key, keep); };
    notifier.openApp = [&] { ++opened; };

    // The three posts get ids 1, 2 and 3 in this order, and the calls below use those numbers in
    // place of a user's clicks.
    notifier.notify("Will shut down the emulator", false, false, std::string("device:androidEmulator"));
    notifier.notify("Will stop ollama", false, false, std::string("ai:42"));
    notifier.notify("Plain alert", false, false, std::nullopt);
    center->actionInvoked(1, "now");
    center->actionInvoked(2, "keep");
    center->actionInvoked(3, "keep");     // no heads-up: nothing to answer
    center->actionInvoked(99, "now");     // another program's notification
    center->actionInvoked(3, "default");  // the notification itself was clicked
    // One vector checks both answers, their order, and that ids 3 and 99 added nothing. The click
    // on 3 shows up in opened instead.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"device:androidEmulator", false}, {"ai:42", true}}));
    EXPECT_EQ(opened, 1);

    // Plays the server's report that the notification has left the screen. After it, id 1 no
    // longer leads to a key, so the repeated "now" adds no third answer.
    center->closed(1);
    center->actionInvoked(1, "now");  // closed: forgotten
    EXPECT_EQ(answers.size(), 2u);
}

TEST(Notifier, AnUrgentAlertReplacesTheOneBefore) {
    auto center = std::make_shared<RecordingCenter>();
    Notifier notifier(center);
    int opened = 0, dismissed = 0;
    notifier.openApp = [&] { ++opened; };
    notifier.urgentDismissed = [&] { ++dismissed; };
    notifier.notify("web is down", false, true, std::nullopt);
    notifier.notify("Plain", false, false, std::nullopt);
    notifier.notify("api is down", false, true, std::nullopt);
    ASSERT_EQ(center->posted.size(), 3u);
    EXPECT_EQ(center->posted[0].replaces, 0u);
    // The plain alert posted in between has id 2, yet the new urgent alert still points at 1: the
    // urgent id is remembered apart from the others.
    EXPECT_EQ(center->posted[2].replaces, 1u);
    // "OK" takes the urgent one off the screen and opens nothing; its default action opens the app.
    center->actionInvoked(1, "ok");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(dismissed, 1);  // the urgent panel's model hides too
    EXPECT_EQ(center->closedIds, std::vector<std::uint32_t>{1});
    // The recording center reported no closing after "ok", so id 1 still counts as the urgent
    // alert. Its default action opens the app and asks for a second close, but does not report a
    // dismissal, which is why dismissed stays at 1.
    center->actionInvoked(1, "default");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(center->closedIds, (std::vector<std::uint32_t>{1, 1}));
    // A plain alert is left to the server.
    center->actionInvoked(2, "default");
    // The click on id 2 opens the app, while the number of close requests stays at the two made
    // for the urgent alert.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(center->closedIds.size(), 2u);
}

TEST(Notifier, AHeadsUpTakesThePlaceOfTheOneAboutTheSameThingAndLeavesOnceAnswered) {
    auto center = std::make_shared<RecordingCenter>();
    Notifier notifier(center);
    std::vector<std::pair<std::string, bool>> answers;
    notifier.answered = [&](const std::string& key, bool keep) { answers.emplace_back(key, keep); };
    notifier.notify("Will stop ollama in 3 min", false, false, std::string("ai:42"));
    notifier.notify("Will shut down the emulator", false, false, std::string("device:androidEmulator"));
    // Same key as the first post, so it must replace id 1 although another heads-up was posted
    // since. The recording center then answers 1 again, not 3.
    notifier.notify("Will stop ollama in 1 min", false, false, std::string("ai:42"));
    ASSERT_EQ(center->posted.size(), 3u);
    EXPECT_EQ(center->posted[1].replaces, 0u);
    EXPECT_EQ(center->posted[2].replaces, 1u);  // the same program's heads-up, replaced in place
    // Id 1 now stands for the newer text, and the key still leads to a single answer and a single
    // close.
    center->actionInvoked(1, "now");
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"ai:42", false}}));
    EXPECT_EQ(center->closedIds, std::vector<std::uint32_t>{1});
    // One no longer due (or answered from the menu) is taken away by its key.
    notifier.withdrawHeadsUp("device:androidEmulator");
    // The first withdrawal forgets the key, so this second one finds nothing and must not close id
    // 2 again.
    notifier.withdrawHeadsUp("device:androidEmulator");
    EXPECT_EQ(center->closedIds, (std::vector<std::uint32_t>{1, 2}));
}

// Each notification carries the icon of the state it reports, whatever the tray shows (which has
// not caught up with the first alert after a start); a summary carries the tray's.
TEST(Notifier, EachNotificationCarriesTheIconOfTheStateItReports) {
    using Health = Status::Health;
    struct Case {
        const char* name;
        bool urgent;
        std::optional<std::string> headsUp;
        // The health the alert is about. It comes before the tray's icon, and without it the tray
        // decides. Urgent alerts get dialog-error whether or not a health is given.
        std::optional<Health> reports;
        std::optional<std::string> tray;  // none: nothing drawn yet
        std::string icon;
    } cases[] = {
        {"the first urgent alert", true, std::nullopt, std::nullopt, std::nullopt, "dialog-error"},
        {"an urgent alert while all is good", true, std::nullopt, Health::bad, "emblem-default", "dialog-error"},
        {"the first alert", false, std::nullopt, Health::warning, std::nullopt, "dialog-warning"},
        {"an alert while paused", false, std::nullopt, Health::warning, "media-playback-pause", "dialog-warning"},
        {"a heads-up", false, std::string("ai:42"), Health::warning, "emblem-default", "dialog-warning"},
        {"a summary", false, std::nullopt, std::nullopt, "dialog-error", "dialog-error"},
        {"a summary before the tray", false, std::nullopt, std::nullopt, std::nullopt, "emblem-default"},
    };
    // A fresh notifier for each case, so no urgent id or heads-up key from an earlier row can turn
    // the post into a replacement or hold it back.
    for (const auto& c : cases) {
        auto center = std::make_shared<RecordingCenter>();
        Notifier notifier(center);
        // Left unset when nothing has been drawn, which makes the notifier fall back to
        // emblem-default for a summary.
        if (c.tray) notifier.stateIcon = [tray = *c.tray] { return tray; };
        notifier.notify("text", false, c.urgent, c.headsUp, c.reports);
        ASSERT_EQ(center->posted.size(), 1u) << c.name;
        EXPECT_EQ(center->posted[0].icon, c.icon) << c.name;
    }
    // An urgent alert held back while the one before it has no id keeps its icon.
    class SlowCenter : public RecordingCenter {
    public:
        // Ids wait here until the test runs the entry, so a test can act while a post is still
        // unanswered. Each entry fixes its id when posted: the first gives 1.
        std::vector<std::function<void()>> pending;
        void post(const Notification& n, std::function<void(std::uint32_t)> done) override {
            posted.push_back(n);
            pending.push_back([done, id = std::uint32_t(posted.size())] { done(id); });
        }
    };
    auto slow = std::make_shared<SlowCenter>();
    Notifier notifier(slow);
    notifier.stateIcon = [] { return std::string("emblem-default"); };
    notifier.notify("web is down", false, true, std::nullopt);
    notifier.notify("api is down", false, true, std::nullopt);
    // The second urgent alert needs the first one's id to replace it, so it is held rather than
    // posted beside it.
    ASSERT_EQ(slow->posted.size(), 1u);
    // Delivers id 1, and the held alert is posted within this call.
    slow->pending[0]();
    ASSERT_EQ(slow->posted.size(), 2u);
    // The tray says emblem-default throughout, so a held alert that lost its own icon and asked
    // the tray again would show up here.
    EXPECT_EQ(slow->posted[1].icon, "dialog-error");
}

TEST(Notifier, WithoutACenterOrAServiceNothingIsPosted) {
    Notifier none(nullptr);
    none.notify("text", false, true, std::nullopt);  // no crash, nothing to see
    auto center = std::make_shared<RecordingCenter>();
    // With a key given, this takes the heads-up path with an answer of 0, so there is no id to tie
    // the key to.
    center->missing = true;
    Notifier notifier(center);
    notifier.notify("text", false, false, std::string("k"));
    EXPECT_TRUE(center->posted.empty());
}

// ---- over a real bus ----

class NotifierOnBus : public ::testing::Test {
protected:
    // Members are destroyed from last to first: the queue, then the environment variable, then the
    // bus daemon, then the directory it was started with. Keep the order so that the daemon does
    // not outlive its directory.
    TempHome home;
    std::unique_ptr<PrivateBus> daemon;
    // Held by pointer because the address is known only once the daemon has started in SetUp.
    std::unique_ptr<ScopedEnv> address;
    // In manual mode the test runs the queued work itself through runOnce, so callbacks arrive at
    // points the test chooses.
    SerialQueue queue{"test.main", SerialQueue::Manual{}};

    void SetUp() override {
        daemon = std::make_unique<PrivateBus>(home.path());
        // A skip in SetUp also keeps the test body from running, so the tests below can rely on a
        // live daemon address.
        if (daemon->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        address = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", daemon->address());
    }

    // Runs the queue until the condition holds (the bus answers on its own time).
    bool pumpUntil(const std::function<bool()>& condition) {
        return waitFor(
            [&] {
                // Runs the queue before checking, so an answer handled in this round counts at
                // once. Sleeping alone would leave the queued work undone and the condition
                // unchanged.
                queue.runOnce(0.02);
                return condition();
            },
            20);
    }
};

TEST_F(NotifierOnBus, PostsAlertsAndCarriesAnswersBack) {
    // The server is on the bus before the first post. A post made while no service is there is
    // answered with 0 and is not sent again later.
    FakeNotificationServer server(daemon->address());
    ASSERT_TRUE(server.ready());
    std::string why;
    auto bus = SessionBus::open(queue, &why);
    ASSERT_TRUE(bus) << why;
    Notifier notifier(std::make_shared<BusNotifications>(*bus));
    std::vector<std::pair<std::string, bool>> answers;
    notifier.answered = [&](const std::string& key, bool keep) { answers.emplace_back(key, keep); };

    notifier.notify("Disk <low> & falling", false, false, std::nullopt);
    notifier.notify("Will shut down the emulator", false, false, std::string("device:androidEmulator"));
    notifier.notify("web is down", false, true, std::nullopt);
    // If the first urgent alert has no id yet, this one is held and goes out while pumpUntil runs
    // the queue. That is how its replaces value can match the first one's id below.
    notifier.notify("web is down again", false, true, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return server.calls().size() == 4; }));
    auto calls = server.calls();
    EXPECT_EQ(calls[0].summary, "Tolvar");
    EXPECT_EQ(calls[0].app, "Tolvar");
    EXPECT_EQ(calls[0].body, "Disk &lt;low&gt; &amp; falling");
    EXPECT_EQ(calls[0].urgency, 1);
    // On the bus the pairs are flattened into one list, key then label, in the order they were
    // built.
    EXPECT_EQ(calls[1].actions,
              (std::vector<std::string>{"default", "Open Tolvar", "keep", "Keep It Running", "now", "Do It Now"}));
    EXPECT_EQ(calls[2].urgency, 2);
    // Opening the app once, as the default action.
    EXPECT_EQ(calls[2].actions, (std::vector<std::string>{"default", "Open Tolvar", "ok", "OK"}));
    // The second urgent alert takes the first one's place.
    EXPECT_EQ(calls[3].replaces, calls[2].id);

    // Sent ahead of the real answer on purpose: once the second signal has been handled this one
    // has too, so a single entry in answers shows it was ignored.
    server.invoke(calls[0].id, "now");  // not a heads-up
    server.invoke(calls[1].id, "now");
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"device:androidEmulator", false}}));
    // An answered heads-up leaves the screen, and answers once.
    ASSERT_TRUE(pumpUntil([&] { return server.closedByClient() == std::vector<std::uint32_t>{calls[1].id}; }));
    server.invoke(calls[1].id, "keep");
    // There is no event to wait for when nothing should happen, so the queue is run a fixed number
    // of times to let a stray second answer arrive.
    for (int i = 0; i < 20; ++i) queue.runOnce(0.01);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(NotifierOnBus, AnswersComeOnlyFromTheServerAndOkClosesTheUrgentOne) {
    FakeNotificationServer server(daemon->address());
    ASSERT_TRUE(server.ready());
    auto bus = SessionBus::open(queue, nullptr);
    ASSERT_TRUE(bus);
    Notifier notifier(std::make_shared<BusNotifications>(*bus));
    std::vector<std::pair<std::string, bool>> answers;
    int opened = 0;
    notifier.answered = [&](const std::string& key, bool keep) { answers.emplace_back(key, keep); };
    notifier.openApp = [&] { ++opened; };
    notifier.notify("Will stop ollama", false, false, std::string("ai:42"));
    notifier.notify("web is down", false, true, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return server.calls().size() == 2; }));
    const auto headsUp = server.calls()[0].id, urgent = server.calls()[1].id;
    const char* unique = nullptr;
    // The helper's own name on the bus, needed to address a signal straight to its connection.
    ASSERT_GE(sd_bus_get_unique_name(bus->bus(), &unique), 0);

    // Another program on the bus sends the same signals, to everyone and straight to the helper.
    sd_bus* other = nullptr;
    ASSERT_GE(sd_bus_new(&other), 0);
    ASSERT_GE(sd_bus_set_address(other, daemon->address().c_str()), 0);
    // Makes the connection introduce itself to the bus daemon, which gives it a unique name. It
    // has to be set before the start.
    ASSERT_GE(sd_bus_set_bus_client(other, 1), 0);
    ASSERT_GE(sd_bus_start(other), 0);
    // The null destination makes a broadcast. The cast gives both list elements the same type,
    // without which the loop's list would not compile.
    for (const char* destination : {static_cast<const char*>(nullptr), unique}) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(other, &m, "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "ActionInvoked"),
                  0);
        if (destination) {
            ASSERT_GE(sd_bus_message_set_destination(m, destination), 0);
        }
        // The arguments are an unsigned 32-bit id and the action key. If this fake were believed,
        // the answer for ai:42 would be false.
        ASSERT_GE(sd_bus_message_append(m, "us", headsUp, "now"), 0);
        ASSERT_GE(sd_bus_send(other, m, nullptr), 0);
        // sd_bus_send keeps its own reference while the message is queued, so the test gives up
        // the one it got on creation.
        sd_bus_message_unref(m);
        // Broadcast in both rounds. If it were believed, the urgent alert's default action would
        // raise opened.
        ASSERT_GE(sd_bus_emit_signal(other, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                     "ActionInvoked", "us", urgent, "default"),
                  0);
    }
    // Pushes out what is still queued on this connection, so the fakes are on their way before the
    // server's signal is sent.
    sd_bus_flush(other);
    // Then the server's own answer, which comes after the fakes on the bus.
    server.invoke(headsUp, "keep");
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    // By the time the server's "keep" arrives the fakes have been handled, so one entry with true,
    // and opened still at 0, shows that they were dropped.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"ai:42", true}}));
    EXPECT_EQ(opened, 0);
    sd_bus_flush_close_unref(other);

    server.invoke(urgent, "ok");
    // The answered heads-up went first, then the urgent one.
    ASSERT_TRUE(pumpUntil([&] { return server.closedByClient().size() == 2; }));
    EXPECT_EQ(server.closedByClient(), (std::vector<std::uint32_t>{headsUp, urgent}));
    EXPECT_EQ(opened, 0);
}

TEST_F(NotifierOnBus, WithoutActionsOrMarkupTheServerGetsThePlainText) {
    FakeNotificationServer server(daemon->address(), {"body"});
    ASSERT_TRUE(server.ready());
    auto bus = SessionBus::open(queue, nullptr);
    ASSERT_TRUE(bus);
    Notifier notifier(std::make_shared<BusNotifications>(*bus));
    // A heads-up with an ampersand covers both adaptations: three buttons that must go, and a
    // character that escaping would have changed.
    notifier.notify("a & b", false, false, std::string("ai:1"));
    ASSERT_TRUE(pumpUntil([&] { return server.calls().size() == 1; }));
    EXPECT_EQ(server.calls()[0].body, "a & b");
    EXPECT_TRUE(server.calls()[0].actions.empty());
}

TEST_F(NotifierOnBus, NoServiceMeansNothingShownAndAServiceThatComesLaterIsUsed) {
    auto bus = SessionBus::open(queue, nullptr);
    ASSERT_TRUE(bus);
    auto center = std::make_shared<BusNotifications>(*bus);
    std::vector<std::uint32_t> ids;
    // Posts straight to the center, without a notifier, so that the test sees the id handed back.
    center->post(Notifier::build("lost", false, false, false, 0), [&](std::uint32_t id) { ids.push_back(id); });
    ASSERT_TRUE(pumpUntil([&] { return ids.size() == 1; }));
    EXPECT_EQ(ids[0], 0u);

    // Starts after the connection was opened and after one post had failed, so neither may leave
    // the center convinced that there is no service.
    FakeNotificationServer server(daemon->address());
    ASSERT_TRUE(server.ready());
    center->post(Notifier::build("seen", false, false, false, 0), [&](std::uint32_t id) { ids.push_back(id); });
    ASSERT_TRUE(pumpUntil([&] { return ids.size() == 2; }));
    EXPECT_NE(ids[1], 0u);
    // One call, not two: "lost" was dropped and is not sent again when the service appears.
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].body, "seen");
}

namespace {
// StatusMenu needs a face to draw on. This one ignores what it is given, since the test looks at
// the notifications alone.
struct SilentFace : MenuFace {
    void showIcon(const std::string&, const std::string&) override {}
    void showItems(const std::vector<MenuItem>&) override {}
};
}  // namespace

// The menu's questions over the bus: each leaves the screen once answered, cancelled, or no
// longer able to act (the app quit, the stop offer grew old).
TEST_F(NotifierOnBus, AQuestionIsClosedOnceAnsweredCancelledOrStale) {
    FakeNotificationServer server(daemon->address());
    ASSERT_TRUE(server.ready());
    auto bus = SessionBus::open(queue, nullptr);
    ASSERT_TRUE(bus);
    Notifier notifier(std::make_shared<BusNotifications>(*bus));
    // Joins the menu to the notifier: a question goes from the menu through these alerts to the
    // bus, and the button pressed comes back the same way.
    NotificationAlerts alerts(notifier);
    SilentFace face;
    const RunningApps::App editor{4242, 77, "Editor", "editor.desktop", "/opt/editor", true, "editor"};
    bool running = true;
    // The menu's clock. It moves only where the test assigns it, so the age of an offer is exact
    // and does not depend on how long the test takes.
    Date now{1'800'000'000};
    std::vector<std::string> quit;
    std::vector<Command> sent;
    StatusMenu::World world;
    // The callbacks read the locals above by reference, so changing now or running later is seen
    // by the menu. Those locals are declared before the menu and so outlive it.
    world.clock = [&] { return now; };
    world.apps = [&] { return std::vector<RunningApps::App>{editor}; };
    world.alive = [&](const RunningApps::App&) { return running; };
    world.forceQuit = [&](const RunningApps::App& app, bool) { quit.push_back(app.name); };
    world.send = [&](const Command& c) { sent.push_back(c); };
    world.alerts = &alerts;
    StatusMenu menu(world, face);
    // Picks a menu item, waits for the one notification it should cause and gives back its id. It
    // uses EXPECT because ASSERT returns without a value, which a lambda with a result cannot do.
    auto choose = [&](const std::string& action, const std::string& argument) {
        MenuItem item;
        item.action = action;
        item.argument = argument;
        size_t before = server.calls().size();
        menu.choose(item);
        EXPECT_TRUE(pumpUntil([&] { return server.calls().size() == before + 1; }));
        return server.calls().empty() ? 0u : server.calls().back().id;
    };
    auto closed = [&](std::uint32_t id) {
        return pumpUntil([&] {
            // Looks for the id anywhere in the list, since the questions closed earlier stay in
            // it.
            auto ids = server.closedByClient();
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        });
    };

    const std::uint32_t answered = choose("forceQuitApp:", "4242");
    EXPECT_EQ(server.calls().back().actions, (std::vector<std::string>{"confirm", "Force Quit", "cancel", "Cancel"}));
    server.invoke(answered, "confirm");
    EXPECT_TRUE(closed(answered));
    EXPECT_EQ(quit, std::vector<std::string>{"Editor"});

    const std::uint32_t cancelled = choose("forceQuitApp:", "4242");
    server.invoke(cancelled, "cancel");
    EXPECT_TRUE(closed(cancelled));

    // The app quits while its question is open: the next publish takes the question away, and a
    // late press of its button does nothing.
    const std::uint32_t gone = choose("forceQuitApp:", "4242");
    // The menu learns of this through world.alive at the next update, not by itself.
    running = false;
    menu.update(Status{}, Config{});
    EXPECT_TRUE(closed(gone));
    server.invoke(gone, "confirm");
    for (int i = 0; i < 20; ++i) queue.runOnce(0.01);
    // Still the one entry from the first confirm, which covers both the cancelled question and the
    // late press.
    EXPECT_EQ(quit.size(), 1u);

    // A stop offered five minutes ago or more can no longer be answered: its question goes.
    Status status;
    FreeChoice choice;
    choice.id = "ai:ollama";
    choice.kind = FreeChoice::Kind::aiServer;
    choice.title = "Ollama";
    choice.gb = 4;
    choice.pids = {4343};
    // The offer is stamped with the current clock. The same status is published again below while
    // the clock moves on, so the offer ages without being renewed.
    status.freeChoices = FreeChoices{now, {choice}};
    menu.update(status, Config{});
    const std::uint32_t old = choose("stopChoice:", "ai:ollama");
    // The offer is now 200 seconds old, under the limit of 300, and publishing must leave its
    // question open.
    now = Date{now.seconds + 200};
    menu.update(status, Config{});
    // Gives a close sent too early the time to reach the server before its absence is checked.
    for (int i = 0; i < 20; ++i) queue.runOnce(0.01);
    auto ids = server.closedByClient();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), old), ids.end()) << "still fresh";
    // 200 + 100 makes exactly 300 seconds, so this tests the edge itself: an offer of that age
    // already counts as stale.
    now = Date{now.seconds + 100};
    menu.update(status, Config{});
    EXPECT_TRUE(closed(old));
    // The stop question was never confirmed and force quits go through world.forceQuit, so no
    // command may have been sent.
    EXPECT_TRUE(sent.empty());
}

TEST(SessionBusOpen, NoBusIsAReasonNotACrash) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/tolvar-test-bus"));
    SerialQueue queue("test.main", SerialQueue::Manual{});
    std::string why;
    auto bus = SessionBus::open(queue, &why);
    // Both outcomes are accepted: open may succeed and the connection fail once it is pumped, or
    // open may fail and give a reason in why.
    if (bus) {
        // sd-bus may connect lazily: then the connection fails on first use.
        bus->pump();
        EXPECT_FALSE(bus->connected());
    } else {
        EXPECT_FALSE(why.empty());
    }
}

TEST(Notifier, AQuestionCarriesItsButtonsAndClosedOrReplacedCountsAsCancel) {
    auto center = std::make_shared<RecordingCenter>();
    Notifier notifier(center);
    std::vector<std::string> answers;
    // An empty action means the question ended without a button. It is stored as "(none)" to be
    // easy to tell apart in the lists below.
    auto record = [&](const std::string& action) { answers.push_back(action.empty() ? "(none)" : action); };

    notifier.ask("Force quit Editor?", "Unsaved work is lost.", {{"confirm", "Force Quit"}, {"cancel", "Cancel"}},
                 record);
    ASSERT_EQ(center->posted.size(), 1u);
    EXPECT_EQ(center->posted[0].summary, "Force quit Editor?");
    EXPECT_EQ(center->posted[0].body, "Unsaved work is lost.");
    EXPECT_EQ(actionIds(center->posted[0]), (std::vector<std::string>{"confirm", "cancel"}));
    // 0 keeps the question on screen, so it does not run out while the user is deciding.
    EXPECT_EQ(center->posted[0].expireMs, 0);
    center->actionInvoked(1, "confirm");
    center->actionInvoked(1, "confirm");  // answered once only
    EXPECT_EQ(answers, std::vector<std::string>{"confirm"});

    notifier.ask("Stop Ollama?", "", {{"confirm", "Stop"}, {"cancel", "Cancel"}}, record);
    // The server's report of a closed notification ends the question with an empty action, the
    // first "(none)" below.
    center->closed(2);
    // A newer question cancels the one still open.
    notifier.ask("Stop Ollama?", "", {{"confirm", "Stop"}, {"cancel", "Cancel"}}, record);
    // Ends question 3 with the second "(none)". It is posted as a new notification with id 4
    // rather than as a replacement, so the old one has to be closed separately.
    notifier.ask("Stop Ollama?", "", {{"confirm", "Stop"}, {"cancel", "Cancel"}}, record);
    EXPECT_EQ(answers, (std::vector<std::string>{"confirm", "(none)", "(none)"}));
    // Another program's notification, or an old question's, answers nothing.
    center->actionInvoked(3, "confirm");
    // Question 4 is open at this point, so an id that does not match must not be taken as its
    // answer.
    center->actionInvoked(99, "confirm");
    EXPECT_EQ(answers.size(), 3u);
    center->actionInvoked(4, "cancel");
    EXPECT_EQ(answers.back(), "cancel");
    // Answered (1), replaced before an answer (3) and cancelled (4) all leave the screen; one the
    // server closed itself (2) is not asked again.
    EXPECT_EQ(center->closedIds, (std::vector<std::uint32_t>{1, 3, 4}));

    // Withdrawn before the server gave its id: closed once the id comes.
    std::function<void(std::uint32_t)> give;
    struct LateCenter : NotificationCenter {
        // A pointer to the test's variable, because a local struct cannot capture it. It has to be
        // set before the first post, which writes through it.
        std::function<void(std::uint32_t)>* give;
        std::vector<std::uint32_t> closedIds;
        // Stores the callback instead of calling it, which leaves the question without an id until
        // the test runs give.
        void post(const Notification&, std::function<void(std::uint32_t)> done) override { *give = std::move(done); }
        void close(std::uint32_t id) override { closedIds.push_back(id); }
    };
    auto late = std::make_shared<LateCenter>();
    late->give = &give;
    Notifier waiting(late);
    waiting.ask("Stop?", "", {{"confirm", "Stop"}}, record);
    // The asker is told at once, with an empty action. The close has to wait, since there is no id
    // to close yet.
    waiting.withdraw();
    EXPECT_EQ(answers.back(), "(none)");
    // The late id belongs to a question already withdrawn, so it leads straight to close(7)
    // instead of an open question.
    give(7);
    EXPECT_EQ(late->closedIds, std::vector<std::uint32_t>{7});

    // Without a notification service the question is cancelled at once.
    Notifier alone(nullptr);
    alone.ask("Stop?", "", {{"confirm", "Stop"}}, record);
    EXPECT_EQ(answers.back(), "(none)");
}
