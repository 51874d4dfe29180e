// The look at installers in Downloads: names, matching, the cache, the scan over a fixture
// Downloads with real Debian packages, and the two actions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InstallerFixture.hpp"
#include "cleanup/Installers.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/FileDates.hpp"
#include "platform/FreedesktopTrash.hpp"

using namespace tolvar;
using test::DownloadsFixture;
using test::FakeTool;

namespace {

// dpkg-query that knows the packages given as "name=version" pairs and no others.
std::string dpkgQueryAnswers(const std::vector<std::pair<std::string, std::string>>& installed) {
    std::string known;
    // The doubled backslashes leave \t and \n for the shell's printf to turn into tabs and a line
    // end. For code 1.85.2 the tool prints "code", "installed" and "1.85.2" with tabs between
    // them, the form installedPackages reads.
    for (const auto& [name, version] : installed)
        known += "    " + name + ") printf '" + name + "\\tinstalled\\t" + version + "\\n' ;;\n";
    // The outer pattern takes any call, and the loop tries each argument in turn. Options and
    // unknown packages match no inner pattern, so they print nothing.
    return "*) for a in \"$@\"; do case \"$a\" in\n" + known + "    esac; done ;;";
}

// Kind, app name and app path are fixed because the tests that use this helper look at the path,
// the size and what becomes of the file. The defaults describe an installer that may be moved to
// the Trash.
Installer installer(std::string path, std::int64_t bytes, Installer::Match match = Installer::Match::exact,
                    bool mounted = false) {
    return Installer{std::move(path), InstallerKind::deb, bytes, "app", "", match, mounted};
}

}  // namespace

// Case does not matter in a file name, and a tar counts with its compression suffix or in the
// short form, while a plain .gz is no archive of files. ".deb" has nothing before the extension
// and "deb" has no dot, so neither has a kind.
TEST(Installers, KindsComeFromTheFileName) {
    struct {
        const char* name;
        std::optional<InstallerKind> kind;
    } cases[] = {{"code_1.85.2_amd64.deb", InstallerKind::deb},
                 {"Tool-2.0-x86_64.AppImage", InstallerKind::appImage},
                 {"tool.appimage", InstallerKind::appImage},
                 {"com.spotify.Client.flatpakref", InstallerKind::flatpakref},
                 {"node-v20-linux-x64.tar.xz", InstallerKind::tar},
                 {"go1.21.TGZ", InstallerKind::tar},
                 {"Firefox 121.0.dmg", InstallerKind::dmg},
                 {"IDE.ZIP", InstallerKind::zip},
                 {"archive.gz", std::nullopt},
                 {"notes.txt", std::nullopt},
                 {".deb", std::nullopt},
                 {"deb", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(installerKindOfName(c.name), c.kind) << c.name;
    EXPECT_EQ(installerKind("appimage"), InstallerKind::appImage);
    // Unlike installerKindOfName, this takes the extension as it stands, so a caller has to lower
    // its case first.
    EXPECT_EQ(installerKind("DEB"), std::nullopt);
}

// Platform words, versions and words such as "App" and "Setup" fall away; the rest is lowered,
// beyond ASCII too, and joined without spaces. "v2" is wholly a version and leaves nothing, but a
// lone "v" has no number behind it and stays.
TEST(Installers, NamesNormaliseToTheirWords) {
    struct {
        const char* name;
        const char* normal;
    } cases[] = {{"Visual Studio Code-darwin-arm64 1.85.2", "visualstudiocode"},
                 {"Docker v4.26", "docker"},
                 {"nvim-linux64", "nvim"},
                 {"Tool-2.0-x86_64", "tool"},
                 {"obsidian_1.5.3_amd64", "obsidian"},
                 {"v2", ""},
                 {"v", "v"},
                 {"Go", "go"},
                 {"Ünïcode App Setup", "ünïcode"}};
    for (const auto& c : cases) EXPECT_EQ(Installers::normalize(c.name), c.normal) << c.name;
}

TEST(Installers, MatchingIsExactByIdentifierAndVersionElseByName) {
    const InstalledApp firefox{"Firefox", std::nullopt, std::nullopt, "/opt/firefox"};
    const InstalledApp code{"code", "deb:code", "1.9", ""};
    const InstalledApp newer{"code", "deb:code", "10.2", ""};
    const InstalledApp go{"Go", std::nullopt, std::nullopt, "/opt/go"};
    const InstalledApp receiptOnly{"firefox", std::nullopt, std::nullopt, ""};
    using M = Installer::Match;
    struct {
        const char* what;
        // What was found inside the installer. When this is empty, the file's own name is compared
        // instead, as in the first case; otherwise a name inside counts even if the file is called
        // download.zip.
        std::vector<InstallerApp> apps;
        const char* file;
        std::vector<InstalledApp> installed;
        std::optional<M> match;
    } cases[] = {
        {"by name", {}, "Firefox 121.0.tar.bz2", {firefox}, M::name},
        {"inside newer", {{"code", "deb:code", "2.0"}}, "code.deb", {code}, std::nullopt},
        {"installed newer", {{"code", "deb:code", "1.8"}}, "code.deb", {code}, M::exact},
        {"same", {{"code", "deb:code", "1.9"}}, "code.deb", {code}, M::exact},
        {"numbers by value", {{"code", "deb:code", "9.12"}}, "code.deb", {newer}, M::exact},
        {"no version inside", {{"code", "deb:code", std::nullopt}}, "code.deb", {code}, M::exact},
        {"an identifier stops name matching",
         {{"firefox", "deb:firefox", "1"}},
         "Firefox.deb",
         {firefox},
         std::nullopt},
        {"short names never match", {}, "Go.tar.gz", {go}, std::nullopt},
        {"a version word is no name", {}, "v2.zip", {InstalledApp{"v2", {}, {}, "/opt/v2"}}, std::nullopt},
        {"a package never matches by name", {}, "firefox.zip", {receiptOnly}, std::nullopt},
        {"the name inside counts", {{"Firefox", std::nullopt, std::nullopt}}, "download.zip", {firefox}, M::name},
    };
    for (const auto& c : cases) {
        auto found = Installers::match(c.apps, c.file, c.installed);
        EXPECT_EQ(found ? std::optional<M>(found->first) : std::nullopt, c.match) << c.what;
    }
    // Runs of digits compare by value, so 10 is above 9 although "10.2" sorts before "9.12" as
    // text, and 02 equals 2. When one version begins with the whole of the other, the longer one
    // is larger.
    EXPECT_GT(Installers::compareNumeric("10.2", "9.12"), 0);
    EXPECT_EQ(Installers::compareNumeric("1.02", "1.2"), 0);
    EXPECT_LT(Installers::compareNumeric("1.2", "1.2a"), 0);
}

TEST(Installers, SizesAndListsReadAsPeopleReadThem) {
    // Units are powers of 1024, and GB starts at 0.95 of 1'073'741'824, which is 1'020'054'732.8.
    // The single byte between these two cases therefore moves the text from 972.8 MB, shown as
    // 973, to 1.0 GB.
    EXPECT_EQ(Installers::sizeText(1'020'054'733), "1.0 GB");
    EXPECT_EQ(Installers::sizeText(1'020'054'732), "973 MB");
    EXPECT_EQ(Installers::sizeText(536'870'912), "512 MB");
    // Small sizes are raised to 1 MB, so even an empty file does not read as 0 MB.
    EXPECT_EQ(Installers::sizeText(1'000), "1 MB");
    EXPECT_EQ(Installers::sizeText(0), "1 MB");
    std::vector<Installer> five;
    for (int i = 0; i < 5; ++i) five.push_back(installer("/d/f" + std::to_string(i) + ".deb", 1 << 20));
    EXPECT_EQ(Installers::listText(five), "f0.deb (1 MB), f1.deb (1 MB), f2.deb (1 MB), f3.deb (1 MB) and 1 more");
    // Four names are spelled out and the rest are counted. With exactly four the ending has to
    // disappear rather than say "and 0 more".
    five.pop_back();
    EXPECT_EQ(Installers::listText(five), "f0.deb (1 MB), f1.deb (1 MB), f2.deb (1 MB), f3.deb (1 MB)");
}

TEST(Installers, OtherProgramsAnswersAreReadStrictly) {
    auto app = Installers::debianFields("Package: code\nVersion: 1:1.85.2-1702462158\n");
    ASSERT_TRUE(app);
    // The epoch before the colon and the revision after the dash stay part of the version.
    EXPECT_EQ(*app, (InstallerApp{"code", "deb:code", "1:1.85.2-1702462158"}));
    EXPECT_FALSE(Installers::debianFields("Version: 1.0\n"));
    // A package name with path characters is refused altogether, like a missing one. A malformed
    // version costs just the version: the package still counts, and match then treats it as having
    // no version inside.
    EXPECT_FALSE(Installers::debianFields("Package: ../../etc\nVersion: 1\n"));
    EXPECT_EQ(Installers::debianFields("Package: tool\nVersion: 1 2\n")->version, std::nullopt);

    // One of the five lines survives. "config-files" means the package was removed and its
    // settings stayed, "bad line" has no tabs, the second "code" does not replace the first, and
    // the last line has no name.
    auto installed = Installers::installedPackages(
        "code\tinstalled\t1.85.2\nold\tconfig-files\t1.0\nbad line\ncode\tinstalled\t9.9\n\tinstalled\t1\n");
    EXPECT_EQ(installed, (std::map<std::string, std::string>{{"code", "1.85.2"}}));

    auto flatpaks = Installers::flatpakApps("com.spotify.Client\tSpotify\norg.gimp.GIMP\t\n\n");
    // Two apps make three entries: Spotify is listed under its name and again under its
    // identifier, while GIMP has no name and is listed by identifier alone. The path is the
    // identifier behind "flatpak:", not a place on disk.
    ASSERT_EQ(flatpaks.size(), 3u);
    EXPECT_EQ(flatpaks[0].name, "Spotify");
    EXPECT_EQ(flatpaks[1].name, "com.spotify.Client");
    EXPECT_EQ(flatpaks[2].path, "flatpak:org.gimp.GIMP");
}

TEST(Installers, CacheReadsStrictlyAndMovesADamagedFileAside) {
    test::TempDir dir;
    std::string file = dir / "installers-cache.json";
    // A cache file that does not exist yet is an empty cache, not a failure.
    EXPECT_TRUE(InstallerCache::load(file).entries.empty());
    dir.write("installers-cache.json", R"({"other": {}})");
    EXPECT_TRUE(InstallerCache::load(file).entries.empty());

    InstallerCache cache;
    cache.entries["/d/a.deb"] = {10, Date{1'700'000'000}, {InstallerApp{"a", "deb:a", "1"}}};
    // An installer in which no app was found is remembered too, so its empty list has to survive
    // saving and loading.
    cache.entries["/d/b.AppImage"] = {20, Date{1'700'000'001}, {}};
    ASSERT_TRUE(cache.save(file).ok());
    // The unreadable file from above is kept under its aside path and is not lost to the save.
    EXPECT_TRUE(fileExists(asidePath(file)));
    EXPECT_EQ(InstallerCache::load(file), cache);
    // The cache lists what someone downloaded, so just its owner may read or write it.
    EXPECT_EQ(test::modeOf(file), 0600u);

    // Reused only while the length and the modification time (to the second) are unchanged.
    EXPECT_TRUE(cache.reusable("/d/a.deb", 10, Date{1'700'000'000.75}));
    // One byte more, one whole second more, or a path without an entry: each calls for a fresh
    // look inside.
    EXPECT_FALSE(cache.reusable("/d/a.deb", 11, Date{1'700'000'000}));
    EXPECT_FALSE(cache.reusable("/d/a.deb", 10, Date{1'700'000'001}));
    EXPECT_FALSE(cache.reusable("/d/c.deb", 10, Date{1'700'000'000}));
}

TEST(Installers, ScanMatchesARealPackageAgainstTheInstalledVersion) {
    DownloadsFixture f;
    std::string same = f.deb("code_1.85.2_amd64.deb", "code", "1.85.2");
    f.deb("tool_3.0_all.deb", "tool", "3.0");          // newer than the installed 2.0
    f.deb("stranger_1.0_all.deb", "stranger", "1.0");  // not installed
    FakeTool query("dpkg-query", dpkgQueryAnswers({{"code", "1.85.2"}, {"tool", "2.0"}}));

    struct stat before {};
    ::stat(same.c_str(), &before);
    InstallerCache cache;
    auto report = Installers::scan(f.downloads, {f.apps}, cache, f.system(), f.now);
    ASSERT_EQ(report.installers.size(), 1u);
    const Installer& found = report.installers.front();
    EXPECT_EQ(found.path, same);
    EXPECT_EQ(found.kind, InstallerKind::deb);
    EXPECT_EQ(found.match, Installer::Match::exact);
    EXPECT_EQ(found.app, "code");
    EXPECT_GT(found.bytes, 0);
    // All three packages are opened although one is reported, because the names inside are needed
    // before dpkg-query can be asked. All three answers go into the cache, matched or not.
    EXPECT_EQ(report.opened, 3);
    EXPECT_EQ(cache.entries.size(), 3u);
    EXPECT_EQ(cache.entries[same].apps, (std::vector<InstallerApp>{{"code", "deb:code", "1.85.2"}}));
    // dpkg-query was asked once, for the packages found.
    ASSERT_EQ(query.called().size(), 1u);
    // The names go out sorted, not in the order the files were made. They stand behind "--", so
    // that a name beginning with a dash would not be read as an option.
    EXPECT_NE(query.called()[0].find(" -- code stranger tool"), std::string::npos) << query.called()[0];
    // Looking inside is not the person opening the file.
    struct stat after {};
    ::stat(same.c_str(), &after);
    // A recently opened file is left out of a scan, so a scan that moved the access time would
    // hide its own findings from the next one.
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);

    // Again, unchanged: nothing is opened; a changed file is opened again.
    auto again = Installers::scan(f.downloads, {f.apps}, cache, f.system(), f.now);
    EXPECT_EQ(again.opened, 0);
    EXPECT_EQ(again.installers, report.installers);
    // The new time no longer agrees with the cached one, so this package alone is opened and the
    // other two are reused. 90'000 s is 25 hours, past the day during which a file is too new to
    // be looked at.
    DownloadsFixture::age(same, 90'000);
    EXPECT_EQ(Installers::scan(f.downloads, {f.apps}, cache, f.system(), f.now).opened, 1);
}

TEST(Installers, ScanLeavesNewAndRecentlyOpenedFilesAndMatchesOthersByName) {
    DownloadsFixture f;
    // The installed side is an AppImage file in one folder and a plain directory in the other.
    // Their names reduce to "tool" and "nvim", as do those of the downloads below.
    test::sh("touch '" + f.apps + "/Tool.AppImage' && mkdir -p '" + f.root.path() + "/opt/nvim'");
    // The content is no real package, so nothing inside can give an identifier and the match rests
    // on the name. The lengths, 10'000 and 5'000, settle the order in the report.
    std::string tool = f.file("Tool-2.1-x86_64.AppImage", std::string(10000, 'x'));
    std::string nvim = f.file("nvim-linux64.tar.gz", std::string(5000, 'x'));
    std::string opened = f.file("tool-setup.zip");
    f.opened(opened, 600);
    std::string fresh = f.file("nvim.zip");
    InstallerCache cache;

    // Within a day of their last change, the files are too new to be looked at.
    auto early = Installers::scan(f.downloads, {f.apps, f.root / "opt"}, cache, f.system(), Date::now() - 3'600);
    EXPECT_TRUE(early.installers.empty());
    // Age is checked before content: a file that is too new is not even opened.
    EXPECT_EQ(early.opened, 0);

    auto report = Installers::scan(f.downloads, {f.apps, f.root / "opt"}, cache, f.system(), f.now);
    std::vector<std::string> paths;
    for (const auto& i : report.installers) {
        paths.push_back(i.path);
        EXPECT_EQ(i.match, Installer::Match::name);
    }
    // Largest first; the file opened ten minutes before is left alone.
    EXPECT_EQ(paths, (std::vector<std::string>{tool, nvim, fresh}));
    EXPECT_EQ(report.installers[0].appPath, f.apps + "/Tool.AppImage");
    EXPECT_EQ(report.exact().size(), 0u);
    EXPECT_EQ(report.named().size(), 3u);
    (void)unlink(fresh.c_str());
    // The report is not needed here; the scan is run for its effect on the cache, which drops the
    // entry of a file that is gone.
    Installers::scan(f.downloads, {f.apps, f.root / "opt"}, cache, f.system(), f.now);
    EXPECT_FALSE(cache.entries.count(fresh));
}

TEST(Installers, DownloadsMissingOrUnreadable) {
    DownloadsFixture f;
    InstallerCache cache;
    auto missing = Installers::scan(f.root / "nowhere", {f.apps}, cache, f.system(), f.now);
    // A Downloads folder that does not exist has nothing to report and is no error, while a path
    // that cannot be listed as a folder, as below, has to be told apart from an empty one.
    EXPECT_TRUE(missing.downloadsReadable);
    EXPECT_TRUE(missing.installers.empty());
    test::sh("rm -rf '" + f.downloads + "' && touch '" + f.downloads + "'");  // not a folder
    EXPECT_FALSE(Installers::scan(f.downloads, {f.apps}, cache, f.system(), f.now).downloadsReadable);
}

TEST(Installers, MountedImagesFromDownloadsAreReportedAndNeverOffered) {
    DownloadsFixture f;
    test::sh("mkdir -p '" + f.apps + "/tool'; touch '" + f.apps + "/tool/run'; chmod +x '" + f.apps + "/tool/run'");
    std::string iso = f.file("tool-2.0.iso");
    std::string zip = f.file("tool.zip");
    // Each loop device gets a number, the file behind it and the place where it is mounted.
    f.loop(0, iso, "/media/me/TOOL");
    f.loop(1, zip, "/media/me/TOOLZIP");
    f.loop(2, "/var/lib/snapd/snaps/tool_1.snap", "/media/me/snap");
    InstallerCache cache;
    auto report = Installers::scan(f.downloads, {f.apps}, cache, f.system(), f.now);
    // The snap is left out because the file behind it lies outside Downloads, although it is
    // mounted beside the others.
    ASSERT_EQ(report.mounted.size(), 2u);
    EXPECT_EQ(report.mounted[0], (MountedInstaller{"/media/me/TOOL", iso, "tool"}));
    ASSERT_EQ(report.installers.size(), 1u);
    // The zip is still listed as an installer but carries the mark, and named() passes over marked
    // ones. A caller that offers what named() gives therefore does not touch a file in use.
    EXPECT_TRUE(report.installers[0].mounted);
    EXPECT_TRUE(report.named().empty());
}

TEST(Installers, TrashChecksEachFileAgainFirst) {
    DownloadsFixture f;
    test::TempDir bin;
    FreedesktopTrash trash(FreedesktopTrash::Setup{bin / "Trash", bin / "home", ::getuid(), {}, [] { return 0; }});
    std::string keep = f.file("keep.deb", "12345");
    std::string grown = f.file("grown.deb", "12345");
    std::string opened = f.file("opened.deb", "12345");
    std::string mountedNow = f.file("mounted.deb", "12345");
    f.loop(0, mountedNow, "/media/me/m");
    f.opened(opened, 600);
    // The size compared later is the space allocated on disk, not the five bytes of content. One
    // value serves for all four files because they were written alike.
    std::int64_t bytes = fileDates(keep)->allocated.value();
    // A few bytes more could fit into the block already allocated and leave the size unchanged;
    // 10'000 need further blocks.
    test::sh("head -c 10000 /dev/zero >> '" + grown + "'");
    auto moved =
        Installers::trash({installer(keep, bytes), installer(grown, bytes), installer(opened, bytes),
                           installer(mountedNow, bytes), installer(keep, bytes, Installer::Match::exact, true)},
                          f.system(), trash, f.now);
    // Of five records one is moved. The others fail on a changed size, an opening ten minutes
    // before, a mount the record does not know of, and a record already marked as mounted.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first.path, keep);
    EXPECT_EQ(moved[0].second, bin / "Trash/files/keep.deb");
    // File managers read an item's original place from this record; without it the item could not
    // be put back.
    EXPECT_TRUE(fileExists(bin / "Trash/info/keep.deb.trashinfo"));
    EXPECT_FALSE(fileExists(keep));
    EXPECT_TRUE(fileExists(grown) && fileExists(opened) && fileExists(mountedNow));
    // Opened 25 hours before: it goes.
    f.opened(opened, 90'000);
    EXPECT_EQ(Installers::trash({installer(opened, bytes)}, f.system(), trash, f.now).size(), 1u);
    EXPECT_TRUE(Installers::trash({}, f.system(), trash, f.now).empty());
}

TEST(Installers, EjectUnmountsThenDetachesAndStopsAtAFailure) {
    DownloadsFixture f;
    std::string iso = f.file("tool-2.0.iso");
    f.loop(3, iso, "/media/me/TOOL");
    MountedInstaller mounted{"/media/me/TOOL", iso, "tool"};
    {
        FakeTool udisks("udisksctl", "*) exit 0 ;;");
        // The result holds the images that were really ejected, not the ones asked for.
        EXPECT_EQ(Installers::eject({mounted}, f.system()), std::vector<MountedInstaller>{mounted});
        // The record names no device, so /dev/loop3 has to be found from the mount. Unmounting
        // comes first because a loop device is in use while its file system is mounted.
        EXPECT_EQ(udisks.called(),
                  (std::vector<std::string>{"unmount --block-device /dev/loop3 --no-user-interaction",
                                            "loop-delete --block-device /dev/loop3 --no-user-interaction"}));
    }
    {
        FakeTool busy("udisksctl", "*) echo busy >&2; exit 1 ;;");
        EXPECT_TRUE(Installers::eject({mounted}, f.system()).empty());
        // After a failed unmount the device is still in use, so loop-delete is not tried.
        EXPECT_EQ(busy.called(), (std::vector<std::string>{"unmount --block-device /dev/loop3 --no-user-interaction"}));
    }
    {
        // No longer mounted there: nothing is run.
        FakeTool udisks("udisksctl", "*) exit 0 ;;");
        // The file is still behind loop3, but mounted elsewhere than the record says. The file
        // alone is not enough to eject it.
        EXPECT_TRUE(Installers::eject({MountedInstaller{"/media/me/OTHER", iso, "tool"}}, f.system()).empty());
        EXPECT_TRUE(udisks.called().empty());
    }
}
