// The drill's ids, place names, protected places and deletion guards.
#include <gtest/gtest.h>

#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthLeaf.hpp"

namespace tolvar {
namespace {

// The ids are pinned to literal values, so they stay the same from one run or build to the next.
// `std::hash` promises no such thing, so it could not replace this hash.
TEST(GrowthDrill, StableIDIsTheFnv1a64HashInHex) {
    EXPECT_EQ(GrowthDrill::stableID(""), "cbf29ce484222325");
    EXPECT_EQ(GrowthDrill::stableID("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(GrowthDrill::stableID("foobar"), "85944171f73967e8");
    EXPECT_EQ(GrowthDrill::stableID("/h/x"), GrowthDrill::stableID("/h/x"));
    EXPECT_NE(GrowthDrill::stableID("/h/x"), GrowthDrill::stableID("/h/y"));
}

// The home itself keeps its full path, and an item directly in it gets "~/". Deeper paths keep
// their last two parts, inside the home or out: /opt/x/y/z becomes y/z. /opt/x has only two parts,
// so it stays whole.
TEST(GrowthDrill, DisplayNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const auto& c : std::vector<Case>{{"/h", "/h"},
                                           {"/h/x", "~/x"},
                                           {"/h/Library/Caches/x", "Caches/x"},
                                           {"/opt/x", "/opt/x"},
                                           {"/opt/x/y/z", "y/z"}})
        EXPECT_EQ(GrowthDrill::displayName(c.path, "/h"), c.name) << c.path;
}

TEST(GrowthDrill, ProtectedPlacesMatchWholeComponents) {
    // The two totals are fixed on purpose: adding or removing an entry in either list fails here
    // until the number is changed too.
    EXPECT_EQ(GrowthDrill::protectedPlaces().size(), 35u);
    EXPECT_EQ(GrowthVerdict::rebuildableNames().size(), 34u);
    struct Case {
        const char* path;
        bool isProtected;
    };
    // Mailbox begins with Mail but is another name, so a plain prefix test would be wrong. Library
    // places count only below the given home, so the one in /other is free, while a folder ending
    // in .photoslibrary is protected outside the home too.
    for (const auto& c : std::vector<Case>{{"/h/Library/Mail/V10", true},
                                           {"/h/Library/Mailbox", false},
                                           {"/h/Library/Mail", true},
                                           {"/opt/My.photoslibrary/x", true},
                                           {"/h/Documents", true},
                                           {"/h/Library/Caches", false},
                                           {"/other/Library/Mail", false}})
        EXPECT_EQ(GrowthDrill::isProtected(c.path, "/h"), c.isProtected) << c.path;
}

TEST(GrowthDrill, EveryTrashOfThisComputerIsProtected) {
    // The value ends in a slash, and /data/me/Trash must still match. The usual place below the
    // home stays protected as well, although the variable points elsewhere.
    test::ScopedEnv dataHome("XDG_DATA_HOME", "/data/me/");
    struct Case {
        const char* path;
        bool isProtected;
    };
    // On other volumes a trash is named .Trash-<user number>, or is .Trash with a folder for the
    // user in it. .Trash-bin has no number after the dash, and Trashy and Trash2 merely begin
    // alike.
    for (const auto& c : std::vector<Case>{{"/h/.local/share/Trash", true},
                                           {"/h/.local/share/Trash/files/big.iso", true},
                                           {"/h/.local/share/Trash/info/big.iso.trashinfo", true},
                                           {"/data/me/Trash/files/x", true},
                                           {"/media/usb/.Trash-1000/files/x", true},
                                           {"/media/usb/.Trash/1000/files/x", true},
                                           {"/h/.local/share/Trashy/x", false},
                                           {"/media/usb/.Trash-bin/x", false},
                                           {"/data/me/Trash2/x", false}})
        EXPECT_EQ(GrowthDrill::isProtected(c.path, "/h"), c.isProtected) << c.path;
    // Both paths lie inside a root and at least three levels below it, so neither place nor depth
    // can be the reason for the refusal; only the trash can.
    const std::vector<std::string> roots{"/h", "/media/usb"};
    EXPECT_FALSE(GrowthDrill::mayDelete("/h/.local/share/Trash/files/x", "/h", roots));
    EXPECT_FALSE(GrowthDrill::mayDelete("/media/usb/.Trash-1000/files/x", "/h", roots));
}

TEST(GrowthDrill, AnAppsProtectedFoldersAreProtectedInTheirLinuxPlacesToo) {
    struct Case {
        const char* path;
        bool isProtected;
    };
    // The names count directly below .config and .local/share, and again only as whole parts:
    // AddressBookX is free. Not everything protected in Library carries over: Library/Mail is
    // protected, .local/share/Mail is not.
    for (const auto& c : std::vector<Case>{{"/h/.config/AddressBook/x", true},
                                           {"/h/.local/share/MobileSync", true},
                                           {"/h/.local/share/com.apple.TCC/db", true},
                                           {"/h/.config/AddressBookX", false},
                                           {"/h/.config/Code/Cache", false},
                                           {"/h/.local/share/Mail", false},
                                           {"/other/.config/AddressBook", false}})
        EXPECT_EQ(GrowthDrill::isProtected(c.path, "/h"), c.isProtected) << c.path;
}

TEST(GrowthDrill, KeysAndTheDesktopsUserFoldersAreThisComputersTwins) {
    test::TempDir dir;
    const std::string home = dir / "home";
    // The file gives the desktop's folders other names, one of them outside the home. The music
    // entry climbs out with "..", and the last case shows that it doesn't turn the folder x in the
    // home into a user folder.
    dir.write("home/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
              "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\nXDG_MUSIC_DIR=\"$HOME/../x\"\n");
    // With the variable unset, the file is looked for in .config below the home. A value from the
    // environment of whoever runs the tests would lead to another file.
    test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    struct Case {
        std::string path;
        bool isProtected;
        bool mayDelete;
    };
    // Two separate answers. The moved documents and downloads are protected, so they are neither
    // measured nor deleted. Bilder and Videos may be measured but not deleted, and Videos is
    // covered without an entry in the file. .sshx only begins like .ssh and is free.
    for (const auto& c : std::vector<Case>{{home + "/.ssh/keys/id", true, false},
                                           {home + "/.gnupg/a/b", true, false},
                                           {home + "/.sshx/a/b", false, true},
                                           {home + "/Dokumente/a/b", true, false},
                                           {home + "/Bilder/a/b", false, false},
                                           {home + "/Videos/a/b", false, false},
                                           {"/srv/dl/a/b", true, false},
                                           {home + "/x/a/b", false, true}}) {
        EXPECT_EQ(GrowthDrill::isProtected(c.path, home), c.isProtected) << c.path;
        // /srv is a root too, and each path lies three levels below a root, so a refusal comes
        // from the folder itself, not from its place or depth.
        EXPECT_EQ(GrowthDrill::mayDelete(c.path, home, {home, "/srv"}), c.mayDelete) << c.path;
    }
    // The answer is the user folder itself, not the path that was asked about.
    EXPECT_EQ(GrowthDrill::movedUserFolder(home + "/Bilder/a", home), home + "/Bilder");
    EXPECT_EQ(GrowthDrill::movedUserFolder(home + "/x/a", home), std::nullopt);
}

TEST(GrowthDrill, MayDeleteOnlyThreeLevelsDownOutsideUserFolders) {
    // The second root lies outside the home, so depth is counted from the root that holds the
    // path: C/x/y is three levels below /var/folders/ab.
    const std::vector<std::string> roots{"/h", "/var/folders/ab"};
    struct Case {
        const char* path;
        bool may;
    };
    // /h/Library/Caches is two levels down, one too few. A path with ".." is refused wherever the
    // dots stand, even when enough parts remain. /hx shares its first letters with the root /h but
    // isn't inside it.
    for (const auto& c : std::vector<Case>{{"/h/Library/Caches/x", true},
                                           {"/h/Library/Caches", false},
                                           {"/h/Downloads/a/b", false},
                                           {"/h/Music/a/b/c", false},
                                           {"/h/Library/Mail/a/b", false},
                                           {"/h/a/../b/c/d", false},
                                           {"/h/a/b/c/..", false},
                                           {"/elsewhere/a/b/c", false},
                                           {"/var/folders/ab/C/x/y", true},
                                           {"/hx/a/b/c", false}})
        EXPECT_EQ(GrowthDrill::mayDelete(c.path, "/h", roots), c.may) << c.path;
}

// A name matches when the app's name contains it, but only if it is long enough: "Mail" is found
// in "Mailspring", while "TV" isn't looked for in "TV Remote". Equal names match at any length and
// in any case, so "TV" fits "tv". A bundle id found in the path is enough even when the names
// differ.
TEST(GrowthDrill, IsRunningByNameBundleOrLongContainment) {
    using App = DrillRequest::App;
    EXPECT_TRUE(GrowthDrill::isRunning("Mail", "/x", {App{"Mailspring", ""}}));
    EXPECT_FALSE(GrowthDrill::isRunning("TV", "/x", {App{"TV Remote", ""}}));
    EXPECT_TRUE(GrowthDrill::isRunning("TV", "/x", {App{"tv", ""}}));
    EXPECT_TRUE(GrowthDrill::isRunning("Other", "/h/Library/Caches/com.x.app/y", {App{"X", "com.x.app"}}));
    EXPECT_FALSE(GrowthDrill::isRunning("Mail", "/x", {}));
}

TEST(GrowthDrill, InsideGitRepoLooksOnlyBelowTheHome) {
    test::TempDir dir;
    dir.write("home/proj/.git/HEAD", "ref");
    dir.write("home/proj/src/a", "x");
    // This repository lies above the home. If the search went up past the home, each folder in it
    // would seem to be in a repository, and the two checks for false would fail.
    dir.write(".git/HEAD", "outside");
    // src has no .git of its own; the search climbs one level and finds it in proj.
    EXPECT_TRUE(GrowthDrill::insideGitRepo(dir / "home/proj/src", dir / "home"));
    EXPECT_FALSE(GrowthDrill::insideGitRepo(dir / "home/other", dir / "home"));
    EXPECT_FALSE(GrowthDrill::insideGitRepo(dir / "home", dir / "home"));
}

}  // namespace
}  // namespace tolvar
