// The advisor's cards about installers in Downloads.
#include <gtest/gtest.h>

#include "AdvisorCards.hpp"
#include "status/Advisor.hpp"

using namespace tolvar;
using tolvar::test::ids;

namespace {

// The app's name is the first four letters of the file name, so "nvim.tar.gz" belongs to "nvim"
// and test files need a four-letter app in front. The kind is deb for every file, whatever its
// ending.
Installer installer(const std::string& name, std::int64_t bytes, Installer::Match match, bool mounted = false) {
    return Installer{"/home/me/Downloads/" + name, InstallerKind::deb, bytes, name.substr(0, 4), "", match, mounted};
}

}  // namespace

TEST(AdvisorInstallers, NoReportOrEmptyListsGiveNoCard) {
    EXPECT_TRUE(Advisor::installerAdvice(std::nullopt).empty());
    EXPECT_TRUE(Advisor::installerAdvice(InstallerReport{}).empty());
    InstallerReport onlyMounted;
    // An exact match that is mounted isn't offered for the Trash. The card for open disk images is
    // made from report.mounted, which is empty here.
    onlyMounted.installers = {installer("tool.zip", 1 << 20, Installer::Match::exact, true)};
    EXPECT_TRUE(Advisor::installerAdvice(onlyMounted).empty());
}

TEST(AdvisorInstallers, ExactNamedAndMountedCards) {
    InstallerReport report;
    // Sizes are shown in units of 1,024: 1,020,054,733 bytes are 0.95 GB and round to "1.0 GB".
    // The two matched by name make 536,871,912 bytes, shown as "512 MB".
    report.installers = {installer("code_1.85.2_amd64.deb", 1'020'054'733, Installer::Match::exact),
                         installer("tool-2.0.AppImage", 536'870'912, Installer::Match::name),
                         installer("nvim.tar.gz", 1'000, Installer::Match::name)};
    report.mounted = {MountedInstaller{"/media/me/TOOL", "/home/me/Downloads/tool.iso", "tool"},
                      MountedInstaller{"/media/me/OTHER", "/home/me/Downloads/other.iso", "other"}};
    auto cards = Advisor::installerAdvice(report);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"installers", "installers-named", "installers-mounted"}));

    EXPECT_EQ(cards[0].title, "1 installer for apps you already have");
    EXPECT_EQ(cards[0].detail,
              "In Downloads, untouched for over a day, and the app inside is installed (same version "
              "or newer): code_1.85.2_amd64.deb (1.0 GB).");
    EXPECT_EQ(cards[0].gain, "1.0 GB");
    EXPECT_EQ(cards[0].risk, "They go to the Trash, so Restore brings any of them back until it's emptied.");
    EXPECT_EQ(cards[0].action, Suggestion::Action::installers(InstallerAction::trash));
    EXPECT_EQ(cards[0].safety, Suggestion::Safety::safe);

    EXPECT_EQ(cards[1].title, "2 installers that look like apps you have");
    EXPECT_EQ(cards[1].detail,
              "Matched by name only (Tolvar couldn't read what's inside): tool-2.0.AppImage \u2192 "
              "tool, nvim.tar.gz \u2192 nvim.");
    EXPECT_EQ(cards[1].gain, "512 MB");
    // Matches by name have an action of their own, so trashing the certain ones never takes the
    // guesses along.
    EXPECT_EQ(cards[1].action, Suggestion::Action::installers(InstallerAction::trashNamed));
    EXPECT_EQ(cards[1].safety, Suggestion::Safety::careful);
    EXPECT_EQ(cards[1].actionLabel(), "Move to Trash");

    EXPECT_EQ(cards[2].title, "2 installer disk images still open");
    // The names are the last parts of the mount paths, not the app names in lower case.
    EXPECT_EQ(cards[2].detail, "TOOL, OTHER: the app inside is installed, so the disk image can close.");
    EXPECT_EQ(cards[2].gain, std::nullopt);
    EXPECT_EQ(cards[2].actionLabel(), "Eject");

    // Drops nvim.tar.gz, which leaves one match by name and turns the title to the singular.
    report.installers.resize(2);
    EXPECT_EQ(Advisor::installerAdvice(report)[1].title, "1 installer that looks like apps you have");
}
