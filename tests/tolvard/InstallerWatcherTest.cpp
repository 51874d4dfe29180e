// The installer watch in the helper: a fixture Downloads with real Debian packages, dpkg-query and
// udisksctl written as scripts, the freedesktop Trash in a temp folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "HelperInProcess.hpp"
#include "InstallerFixture.hpp"
#include "ScopedEnv.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "installers/InstallerWatcher.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;
using test::DownloadsFixture;
using test::FakeTool;

namespace {

// Joins a helper to a real InstallerWatcher that looks at fixture folders. The watcher works on
// f.now, not on the helper's clock, and its work is finished only after runUntilIdle(), so each
// request here is followed by that call.
class InstallersInHelper : public test::HelperInProcess {
protected:
    DownloadsFixture f;
    test::TempDir bin;
    // Empty until start() creates it. It stands in for dpkg-query and knows a single package,
    // code, installed at 1.85.2.
    std::unique_ptr<FakeTool> query;
    std::shared_ptr<InstallerWatcher> watcher;
    // Lies in the helper's home, so a test can put a cache there before start().
    std::string cacheFile = home / "installers-cache.json";

    void SetUp() override {
        config = Config{};  // every setting as it comes
        system->cpuPercent = 0;
    }

    // Files a test wants found in the first look must be written before this call. The watcher
    // goes into the machine before make(), because the helper takes its parts from there; on
    // return the first look is done and its report, if the mode gives one, is in the status.
    void start(Config::TidyMode mode) {
        if (!query)
            query = std::make_unique<FakeTool>("dpkg-query", "*code*) printf 'code\\tinstalled\\t1.85.2\\n' ;;");
        InstallerWatcher::Setup setup;
        setup.system = f.system();
        setup.trash = std::make_shared<FreedesktopTrash>(
            FreedesktopTrash::Setup{bin / "Trash", bin / "home", ::getuid(), {}, [] { return std::time_t(0); }});
        setup.downloads = f.downloads;
        setup.appFolders = {f.apps};
        // Reads f.now at each call, so a later change of the fixture's time reaches the watcher.
        setup.clock = [this] { return f.now; };
        watcher = InstallerWatcher::make(std::move(setup));
        config.tidy.installers = mode;
        machine.installers = watcher;
        make();
        helper->wireInstallers();
        watcher->runUntilIdle();
    }
    // Waits for the watcher as well, so files, events and the status can be checked at once.
    void ask(InstallerAction action) {
        helper->handle(Command::installers(action));
        watcher->runUntilIdle();
    }
    std::vector<std::string> alerts() const { return texts(Event::Level::alert); }
};

const std::string offer = " They can go to the Trash.";
const std::string autoOffer = " To have Tolvar do it on its own: config.json: tidy.installers set to auto.";

}  // namespace

TEST_F(InstallersInHelper, AnInstallerOfAnInstalledPackageIsToldOnce) {
    f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    f.deb("code_1.86.0_amd64.deb", "code", "1.86.0");  // newer than the installed one
    start(Config::TidyMode::alert);
    ASSERT_TRUE(helper->status().installers);
    // 1.85.2 is what is installed, so its package is of no more use; 1.86.0 would be an update and
    // is left out.
    EXPECT_EQ(helper->status().installers->installers.size(), 1u);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"1 installer in Downloads for apps you already have (1 MB): "
                                                  "code_1.85.2_amd64.deb." +
                                                  offer + autoOffer}));
    EXPECT_TRUE(fileExists(cacheFile));
    // The status file carries the report.
    auto written = parseJSON(test::slurp(Paths::status()));
    ASSERT_TRUE(written && written->contains("installers"));

    // The next look finds the same and says nothing more.
    helper->refreshInstallers();
    watcher->runUntilIdle();
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(InstallersInHelper, ASecondLookOfAnUnchangedDownloadsOpensNothing) {
    f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    start(Config::TidyMode::alert);
    // The first look had to open the package to learn its name and version. The second finds the
    // file unchanged and takes them from the cache, so it reports 0 opened and still 1 found.
    EXPECT_EQ(helper->status().installers->opened, 1);
    test::ScopedEnv profile("TOLVAR_PROFILE", "1");
    // Capturing starts after the first look, so the output must begin with the line of the second.
    testing::internal::CaptureStdout();
    helper->refreshInstallers();
    watcher->runUntilIdle();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" s, 0 opened, 1 found\n"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("PROFILE installers: ", 0), 0u) << out;
}

TEST_F(InstallersInHelper, TrashAskedForMovesToTheTrashWithANotice) {
    std::string deb = f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    start(Config::TidyMode::alert);
    ask(InstallerAction::trash);
    EXPECT_FALSE(fileExists(deb));
    EXPECT_TRUE(fileExists(bin / "Trash/files/code_1.85.2_amd64.deb"));
    // In the freedesktop Trash this file holds the path the item came from, which is what
    // restoring it relies on.
    EXPECT_NE(test::slurp(bin / "Trash/info/code_1.85.2_amd64.deb.trashinfo").find("Path=" + deb), std::string::npos);
    EXPECT_EQ(lastText(Event::Level::info),
              "Moved 1 installer for apps you already have to the Trash (1 MB). Restore in the Trash brings one back.");
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "1 installer from Downloads (1 MB): code_1.85.2_amd64.deb (code is installed)");
    EXPECT_EQ(notices[0].why.rfind("moved to the Trash by you from Tolvar: the app each one installs", 0), 0u);
    EXPECT_TRUE(helper->status().installers->installers.empty());
    // Nothing left to move: the request does nothing.
    ask(InstallerAction::trash);
    EXPECT_EQ(texts(Event::Level::info).front().rfind("Moved 1 installer", 0), 0u);
}

TEST_F(InstallersInHelper, AFileOpenedSinceTheLookStays) {
    std::string deb = f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    start(Config::TidyMode::alert);
    // The report still lists the file, since this happens after the look. It stays because the
    // watcher checks each file again just before moving it.
    f.opened(deb, 600);
    ask(InstallerAction::trash);
    EXPECT_TRUE(fileExists(deb));
    EXPECT_EQ(lastText(Event::Level::info), "No installer was moved: each had changed, was opened, or is open now");
    // A notice is written for what was moved, so here there is none.
    EXPECT_TRUE(Notices::load(Paths::notices()).empty());
}

TEST_F(InstallersInHelper, OnItsOwnExactMatchesGoUnlessPaused) {
    std::string deb = f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    start(Config::TidyMode::auto_);
    // No request is made: in this mode the look itself moves what it finds. What was done is then
    // told as an alert, while a move the person asked for is an info event.
    EXPECT_FALSE(fileExists(deb));
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Moved 1 installer for apps you already have to the Trash (1 MB). "
                                                  "Restore in the Trash brings one back."}));
    EXPECT_EQ(Notices::load(Paths::notices()).at(0).why.rfind("moved to the Trash on its own:", 0), 0u);
}

TEST_F(InstallersInHelper, WhilePausedNothingIsMovedOrSaid) {
    std::string deb = f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    config.tidy.installers = Config::TidyMode::off;
    start(Config::TidyMode::off);
    helper->handle(Command::pause(60));
    helper->handle(Command::installers(InstallerAction::trash));  // no report yet: nothing
    // Hands the watcher settings with the automatic mode directly, although the helper's own say
    // off. The same package is moved at once in the test above, so it is the pause that keeps it
    // here.
    watcher->refresh([] {
        Config c;
        c.tidy.installers = Config::TidyMode::auto_;
        return c;
    }());
    watcher->runUntilIdle();
    EXPECT_TRUE(fileExists(deb));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(InstallersInHelper, OffLeavesNoReportAndTheCacheUntouched) {
    f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    start(Config::TidyMode::off);
    helper->saveStatus();
    auto written = parseJSON(test::slurp(Paths::status()));
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->contains("installers"));
    EXPECT_FALSE(fileExists(cacheFile));
    // With the setting off not even dpkg-query is run: no look takes place.
    EXPECT_TRUE(query->called().empty());

    // Switched on, then off again: the report goes, the cache stays as the look left it.
    watcher->refresh([] {
        Config c;
        c.tidy.installers = Config::TidyMode::alert;
        return c;
    }());
    watcher->runUntilIdle();
    // The report arrives because the look went by the settings handed to refresh(), not by the
    // helper's.
    ASSERT_TRUE(helper->status().installers);
    std::string cached = test::slurp(cacheFile);
    helper->refreshInstallers();  // the helper's settings still say off
    EXPECT_FALSE(helper->status().installers);
    // The status file has already been written again without the report; the test doesn't save it
    // itself.
    EXPECT_FALSE(parseJSON(test::slurp(Paths::status()))->contains("installers"));
    EXPECT_EQ(test::slurp(cacheFile), cached);
}

TEST_F(InstallersInHelper, AnUnreadableCacheIsMovedAside) {
    f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    // Written before start(), so the first look is the one that meets it.
    home.write("installers-cache.json", "{not json");
    start(Config::TidyMode::alert);
    // The unreadable text is kept under another name, and a new cache that parses takes its place.
    EXPECT_EQ(test::slurp(asidePath(cacheFile)), "{not json");
    EXPECT_TRUE(parseJSON(test::slurp(cacheFile)));
}

TEST_F(InstallersInHelper, EjectRunsUdisksctlWithTheDevices) {
    // The app folder named "tool" is what makes tool-2.0.iso an installer of something already
    // there; no package is involved.
    test::sh("mkdir -p '" + f.apps + "/tool/bin'");
    std::string iso = f.file("tool-2.0.iso");
    f.loop(7, iso, "/media/me/TOOL");
    start(Config::TidyMode::alert);
    ASSERT_EQ(helper->status().installers->mounted.size(), 1u);
    {
        FakeTool busy("udisksctl", "*) exit 1 ;;");
        ask(InstallerAction::eject);
        // The unmount failed, so the loop device is not deleted: there is one call, and the image
        // stays listed as mounted.
        EXPECT_EQ(busy.called(), (std::vector<std::string>{"unmount --block-device /dev/loop7 --no-user-interaction"}));
        EXPECT_EQ(lastText(Event::Level::info), "No installer disk image was ejected: they're in use");
        EXPECT_EQ(helper->status().installers->mounted.size(), 1u);
        EXPECT_TRUE(fileExists(iso));
    }
    FakeTool udisks("udisksctl", "*) exit 0 ;;");
    ask(InstallerAction::eject);
    // The order matters: the file system is unmounted first, and only then is the loop device
    // behind it removed.
    EXPECT_EQ(udisks.called(),
              (std::vector<std::string>{"unmount --block-device /dev/loop7 --no-user-interaction",
                                        "loop-delete --block-device /dev/loop7 --no-user-interaction"}));
    EXPECT_EQ(lastText(Event::Level::info), "Ejected TOOL");
    EXPECT_TRUE(helper->status().installers->mounted.empty());
    // Ejecting leaves the image file in Downloads; moving it to the Trash is a separate request.
    EXPECT_TRUE(fileExists(iso));
}

TEST(InstallerWatcherTexts, TheAlertNamesThreeAndCountsTheRest) {
    std::vector<Installer> list;
    // Each file is 1 << 29 bytes, half a GB as counted here, so five make the 2.5 GB in the text.
    for (int i = 0; i < 5; ++i)
        list.push_back(Installer{"/d/f" + std::to_string(i) + ".deb", InstallerKind::deb, 1 << 29, "f", "",
                                 Installer::Match::exact, false});
    // alertText() adds what it has named or counted to this set, and returns nothing when the list
    // holds no file outside it. The same set must therefore be passed each time.
    std::set<std::string> told;
    EXPECT_EQ(
        InstallerWatcher::alertText(list, false, told),
        "5 installers in Downloads for apps you already have (2.5 GB): f0.deb, f1.deb, f2.deb and 2 more." + offer);
    EXPECT_EQ(InstallerWatcher::alertText(list, false, told), std::nullopt);
    // A shorter list has nothing new in it, so it is not told again.
    list.pop_back();
    EXPECT_EQ(InstallerWatcher::alertText(list, false, told), std::nullopt);
    // Four old files and this one make five again, but its path is not in told, and that alone
    // brings the alert back.
    list.push_back(Installer{"/d/new.deb", InstallerKind::deb, 1 << 20, "f", "", Installer::Match::name, false});
    // A new one brings the whole list again.
    EXPECT_EQ(InstallerWatcher::alertText(list, true, told)->rfind("5 installers in Downloads", 0), 0u);
}
