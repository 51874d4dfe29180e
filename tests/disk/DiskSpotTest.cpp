// The disk spots table, its trim hints and the measuring of the spots that exist under a temp home.
#include <sys/time.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "disk/DiskExtras.hpp"
#include "disk/DiskSpot.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;

// HOME pointed at a temp folder for one test.
class TempUserHome : public TempDir {
public:
    // The base class has made its folder by the time this body runs, so path() can already be
    // used.
    TempUserHome() {
        if (const char* h = std::getenv("HOME")) earlier_ = h;
        ::setenv("HOME", path().c_str(), 1);
    }
    // Runs before the base class is torn down, so HOME doesn't point to a folder that is being
    // taken away.
    ~TempUserHome() { ::setenv("HOME", earlier_.c_str(), 1); }

private:
    // A copy, since the pointer from getenv may no longer be good after setenv.
    std::string earlier_;
};

// Pins the number of rows and some positions, so a row put in the middle shifts the indexes below
// and has to be entered here as well. The paths stay in their unexpanded form with ~, which is
// also the form the trim hints are looked up by.
TEST(DiskSpots, TheTableInItsOrder) {
    const auto& rows = DiskSpots::standard();
    ASSERT_EQ(rows.size(), 57u);
    EXPECT_STREQ(rows.front().name, "Xcode build files");
    EXPECT_STREQ(rows[23].path, "~/Library/Developer/CoreSimulator/Devices");
    EXPECT_EQ(rows[50].kind, DiskSpot::Kind::oldBuilds);
    EXPECT_STREQ(rows[54].path, "~/.cache/dotslash");
    EXPECT_STREQ(rows.back().path, "~/.var/app");
    for (const auto& row : rows) EXPECT_EQ(row.path[0], '~') << row.name;
}

// Each place of the Mac has the same spot at its Linux place right after it (Xcode's and the
// simulators' have none).
TEST(DiskSpots, EachMacPlaceHasItsLinuxTwinBesideIt) {
    // The order of the places is the order of the rows: a row under Application Support must be
    // followed by its .config row and then its .local/share row. For "~/Library/Caches/go-build"
    // the next row has to be "~/.cache/go-build".
    const std::vector<std::pair<std::string, std::vector<std::string>>> twins{
        {"~/Library/Caches/", {"~/.cache/"}},
        {"~/Library/Application Support/", {"~/.config/", "~/.local/share/"}},
        {"~/Library/Android/sdk/", {"~/Android/Sdk/"}},
        {"~/Library/pnpm/", {"~/.local/share/pnpm/"}},
    };
    const auto& rows = DiskSpots::standard();
    size_t seen = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string path = rows[i].path;
        // Passes over the rows without a twin: those outside ~/Library, among them the Linux rows
        // themselves, and those under ~/Library/Developer.
        if (!path.starts_with("~/Library/") || path.starts_with("~/Library/Developer/")) continue;
        bool known = false;
        for (const auto& [mac, places] : twins) {
            if (!path.starts_with(mac)) continue;
            known = true;
            for (size_t k = 0; k < places.size(); ++k) {
                // Stops the test when a Mac row stands at the end of the table without its twin,
                // instead of reading past the last row.
                ASSERT_LT(i + 1 + k, rows.size()) << path;
                const auto& twin = rows[i + 1 + k];
                EXPECT_STREQ(twin.name, rows[i].name) << path;
                EXPECT_EQ(twin.kind, rows[i].kind) << path;
                std::string rest = path.substr(mac.size());
                if (rest == "Yarn") rest = "yarn";  // Yarn names its folder in lower case on Linux
                EXPECT_EQ(twin.path, places[k] + rest) << path;
                // This sentence is the fallback for a path with no hint of its own. When the Mac
                // path has a hint its twin needs one too, though the words may differ.
                if (DiskSpots::trimCommand(path) != "Its own tool's clean command trims it.") {
                    EXPECT_NE(DiskSpots::trimCommand(twin.path), "Its own tool's clean command trims it.") << twin.path;
                }
            }
            ++seen;
        }
        // A new row under another ~/Library folder fails here until its Linux place is added to
        // the list above.
        EXPECT_TRUE(known) << path;
    }
    // Keeps the loop honest: if the prefixes stopped matching the table, too few rows would be
    // compared.
    EXPECT_EQ(seen, 16u);
}

TEST(DiskSpots, TrimHintsMatchTheTablePathExactly) {
    EXPECT_EQ(DiskSpots::trimCommand("~/Library/Caches/go-build"), "`go clean -cache` clears it.");
    // The same folder with the home written out isn't recognised and gets the fallback sentence.
    EXPECT_EQ(DiskSpots::trimCommand("/home/u/Library/Caches/go-build"), "Its own tool's clean command trims it.");
    EXPECT_EQ(DiskSpots::trimCommand("~/.npm/_cacache"), "Its own tool's clean command trims it.");
    EXPECT_EQ(DiskSpots::trimCommand("~/Library/Caches/JetBrains"),
              "In the IDE: File \u2192 Invalidate Caches, or delete folders for IDE versions you no longer use.");
}

// The private size is what removal gives back, so it takes the place of the 3 GB as soon as it is
// known.
TEST(DiskSpots, FreesPrivateWhenKnown) {
    DiskSpot spot;
    spot.name = "x";
    spot.path = "~/x";
    spot.kind = DiskSpot::Kind::packages;
    spot.gb = 3;
    EXPECT_EQ(spot.freesGB(), 3);
    spot.privateGB = 1;
    EXPECT_EQ(spot.freesGB(), 1);
}

// Gradle has 120 MB, Maven 80 and the simulator builds 60 + 10 = 70, which gives the order. The
// npm folder exists but holds just a few bytes, so it has no row.
TEST(DiskSpots, OnlyExistingSpotsAreMeasuredLargestFirstSmallOnesLeftOut) {
    TempUserHome home;
    // The old folder's date is set last, because putting the file into it would make it new again.
    // Its 30 days then mark it as old and leave the other folder recent.
    sh("cd '" + home.path() +
       "' && mkdir -p .gradle/caches .m2/repository .npm/_cacache"
       " && fallocate -l 120M .gradle/caches/a && fallocate -l 80M .m2/repository/b && echo x > .npm/_cacache/c"
       " && mkdir -p 'Library/Application Support/Claude/simulator-builds/old' 'Library/Application "
       "Support/Claude/simulator-builds/new'"
       " && fallocate -l 60M 'Library/Application Support/Claude/simulator-builds/old/app'"
       " && fallocate -l 10M 'Library/Application Support/Claude/simulator-builds/new/app'"
       " && touch -d '30 days ago' 'Library/Application Support/Claude/simulator-builds/old'");
    const Date now = Date::now();
    auto spots = DiskSpots::measure(now);
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(spots[0].name, "Gradle cache");
    // The tolerance leaves no room for a folder's own space: one block of 4 KB, about 0.000004 GB,
    // would already break it.
    EXPECT_NEAR(spots[0].gb, 120.0 / 1024, 1e-9);
    EXPECT_EQ(spots[1].name, "Maven packages");
    EXPECT_EQ(spots[2].kind, DiskSpot::Kind::oldBuilds);
    ASSERT_TRUE(spots[2].oldGB);
    // The old part is 60 MB, without the 10 MB of the recent folder.
    EXPECT_NEAR(*spots[2].oldGB, 60.0 / 1024, 1e-9);
    for (const auto& s : spots) EXPECT_TRUE(s.privateGB);
}

// Nothing is put at the Mac places, so both spots come from the Linux rows, under the same names
// the Mac rows use.
TEST(DiskSpots, TheLinuxPlaceOfASpotIsMeasured) {
    TempUserHome home;
    sh("cd '" + home.path() +
       "' && mkdir -p .cache/pip .local/share/containers && fallocate -l 90M .cache/pip/a"
       " && fallocate -l 70M .local/share/containers/b");
    auto spots = DiskSpots::measure(Date::now());
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].name, "pip cache");
    EXPECT_EQ(spots[0].path, "~/.cache/pip");
    EXPECT_EQ(spots[1].name, "Containers and images (Podman)");
    EXPECT_EQ(spots[1].kind, DiskSpot::Kind::appData);
}

// Both model folders hold next to nothing and would fall below the size floor, but a broken
// download gives them a row. For Hugging Face it is a link whose target is missing; for Ollama it
// is a manifest that names two layers with no file in the blobs folder. The shown names come from
// the folder names: models--org--name reads as org/name, and library/tiny/latest as tiny:latest.
TEST(DiskSpots, AModelsSpotListsItsBrokenDownloadsEvenWhenSmall) {
    TempUserHome home;
    sh("cd '" + home.path() +
       "' && mkdir -p .cache/huggingface/hub/models--org--name/snapshots/abc"
       " && ln -s ../../blobs/gone .cache/huggingface/hub/models--org--name/snapshots/abc/model.safetensors"
       " && mkdir -p .ollama/models/blobs .ollama/models/manifests/registry.ollama.ai/library/tiny"
       " && echo '{\"layers\":[{\"digest\":\"sha256:a\"},{\"digest\":\"sha256:b\"}]}'"
       "    > .ollama/models/manifests/registry.ollama.ai/library/tiny/latest");
    auto spots = DiskSpots::measure(Date::now());
    ASSERT_EQ(spots.size(), 2u);
    for (const auto& spot : spots) {
        ASSERT_TRUE(spot.broken) << spot.name;
        // Told apart by name, as the two tiny sizes give no order worth relying on.
        if (spot.name == "AI models (Hugging Face)")
            EXPECT_EQ(*spot.broken, std::vector<std::string>{"org/name (1 file missing)"});
        else
            EXPECT_EQ(*spot.broken, std::vector<std::string>{"tiny:latest (2 files missing)"});
    }
}

// Whole days are counted, rounded down: 47 hours is 1 day, so yesterday. A time in the future
// reads as today. Weeks start at 28 days and are rounded down too, so 34 days is still 4 weeks and
// 35 is 5.
TEST(DiskExtras, DaysAgoAndVersions) {
    const Date now{1'800'000'000};
    struct Case {
        double hoursAgo;
        const char* words;
    };
    for (const auto& c : std::vector<Case>{{23, "today"},
                                           {-5, "today"},
                                           {47, "yesterday"},
                                           {27 * 24, "27 days ago"},
                                           {28 * 24, "4 weeks ago"},
                                           {34 * 24, "4 weeks ago"},
                                           {35 * 24, "5 weeks ago"}})
        EXPECT_EQ(daysAgo(now - c.hoursAgo * 3600, now), c.words) << c.hoursAgo;
    // The parts are compared as numbers: 2 is less than 10, although as text "17.2" sorts after
    // "17.10". A missing part counts as 0, so 17 and 17.0 are equal both ways.
    EXPECT_TRUE(isOlderVersion("17.2", "17.10"));
    EXPECT_FALSE(isOlderVersion("17", "17.0"));
    EXPECT_FALSE(isOlderVersion("17.0", "17"));
    EXPECT_FALSE(isOlderVersion("17.0.1", "17.0"));
    EXPECT_TRUE(isOlderVersion("16.4.1", "17"));
}

TEST(DiskExtras, SupportFolderNamesSplitIntoModelAndVersion) {
    using P = std::pair<std::string, std::string>;
    // The model is optional and the part in brackets is dropped. A name that ends in something
    // else isn't split at all.
    EXPECT_EQ(DeviceSupport::split("iPhone15,2 17.2 (21C62)"), (P{"iPhone15,2", "17.2"}));
    EXPECT_EQ(DeviceSupport::split("16.4 (20E247)"), (P{"", "16.4"}));
    EXPECT_EQ(DeviceSupport::split("iPhone15,2 17.2 arm64e"), std::nullopt);
}

// Older is judged within one model: 16.4 is older because the same iPhone also has 17.2, and both
// 17.2 folders count as newest. The hidden folder isn't listed.
TEST(DiskExtras, OlderSupportFoldersCanGoTheNewestCannot) {
    TempDir root;
    // The file inside the 16.4 folder makes the removal below deal with a folder that isn't empty.
    sh("cd '" + root.path() +
       "' && mkdir 'iPhone15,2 17.2 (a)' 'iPhone15,2 16.4 (b)' 'iPhone15,2 17.2 (c)' .hidden && echo x > 'iPhone15,2 "
       "16.4 (b)/f'");
    auto folders = DeviceSupport::list(root.path());
    ASSERT_EQ(folders.size(), 3u);
    for (const auto& f : folders) EXPECT_EQ(f.older, f.version == "16.4") << f.name;
    // The name has to be a single folder name, so a parent reference or a slash is refused before
    // anything is looked up in the root.
    EXPECT_EQ(DeviceSupport::remove("..", root.path()).second, "that isn't a support folder");
    EXPECT_EQ(DeviceSupport::remove("a/b", root.path()).second, "that isn't a support folder");
    EXPECT_EQ(DeviceSupport::remove("iPhone15,2 17.2 (a)", root.path()).second,
              "it's for the newest iOS that iPhone has had");
    EXPECT_EQ(DeviceSupport::remove("nothing", root.path()).second, "it's already gone");
    auto gone = DeviceSupport::remove("iPhone15,2 16.4 (b)", root.path());
    EXPECT_TRUE(gone.first);
    // Two left shows that the removal took its folder away and that the refused calls took
    // nothing.
    EXPECT_EQ(DeviceSupport::list(root.path()).size(), 2u);
}

// With no devices folder in the home the list is missing, which is different from an empty list.
// The test expects a machine where simctl can't answer.
TEST(DiskExtras, SimulatorsWithoutXcodeAnswerAsMissing) {
    TempUserHome home;
    EXPECT_EQ(Simulators::list(), std::nullopt);
    sh("mkdir -p '" + home.path() + "/Library/Developer/CoreSimulator/Devices'");
    EXPECT_EQ(Simulators::remove("not-a-uuid", false).second, "that isn't a simulator");
    // Well-formed, so it passes the check that stopped the name before it and gets as far as
    // simctl.
    EXPECT_EQ(Simulators::remove("6F8A2C1E-3B4D-4E5F-8A9B-0C1D2E3F4A5B", false).second, "simctl didn't answer");
    EXPECT_FALSE(MacUpdate::waiting());
}

// B comes first because it is larger, 2 GB against 1 GB, although A is listed earlier. The entry
// without a udid is dropped. The runtime loses its long prefix and its dashes: "iOS-17-2" becomes
// "iOS 17.2".
TEST(DiskExtras, SimctlListsDevicesWithRuntimesAndDates) {
    auto devices = Simulators::parse(R"({"devices":{
      "com.apple.CoreSimulator.SimRuntime.iOS-17-2":[{"udid":"A","name":"iPhone","dataPathSize":1073741824,"state":"Booted","lastUsedAt":"2026-01-02T03:04:05Z"}],
      "com.apple.CoreSimulator.SimRuntime.watchOS-10-2":[{"udid":"B","name":"Watch","dataPathSize":2147483648},{"name":"no udid"}],
      "plain":[]}})");
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].udid, "B");
    EXPECT_EQ((*devices)[0].runtime, "watchOS 10.2");
    EXPECT_FALSE((*devices)[0].lastUsed);
    EXPECT_EQ((*devices)[1].runtime, "iOS 17.2");
    EXPECT_TRUE((*devices)[1].booted);
    EXPECT_TRUE((*devices)[1].lastUsed);
    // A name without the known prefix is given back unchanged.
    EXPECT_EQ(Simulators::runtimeName("plain"), "plain");
    EXPECT_EQ(Simulators::unused(*devices).size(), 1u);
    // Devices must be an object keyed by runtime. An array gives no answer instead of an empty
    // list.
    EXPECT_FALSE(Simulators::parse(R"({"devices":[]})"));
}

TEST(DiskExtras, MacUpdateFromSnapshots) {
    // A snapshot named as being prepared is enough by itself, even when nothing is known of the
    // running system.
    EXPECT_TRUE(MacUpdate::waiting("com.apple.os.update-ABC.MSUPrepareUpdate\n", std::nullopt));
    EXPECT_FALSE(MacUpdate::waiting("com.apple.os.update-ABC\n", "Name: x\n"));
    // Otherwise an update waits when the listed snapshot isn't the one in use. NEW against OLD
    // differs; the same name twice, in the next check, doesn't. Spaces around the names don't
    // matter.
    EXPECT_TRUE(
        MacUpdate::waiting(" com.apple.os.update-NEW \n", "   APFS Snapshot Name:   com.apple.os.update-OLD\n"));
    EXPECT_FALSE(MacUpdate::waiting("com.apple.os.update-OLD\n", "APFS Snapshot Name: com.apple.os.update-OLD\n"));
    EXPECT_FALSE(MacUpdate::waiting(std::nullopt, std::nullopt));
}

// Under f lie two entries, the folder a and its file. A limit of 1 runs out before the file, and
// the answer is then nothing instead of a half-made one. With 2 the file is reached.
TEST(DiskExtras, LastReadLooksAtNoMoreThanItsLimit) {
    TempDir dir;
    sh("mkdir -p '" + dir / "f/a" + "' && echo x > '" + dir / "f/a/file" + "'");
    EXPECT_EQ(lastRead(dir / "f", 1), std::nullopt);
    EXPECT_TRUE(lastRead(dir / "f", 2));
    EXPECT_EQ(lastRead(dir / "missing", 5), std::nullopt);
}

}  // namespace
}  // namespace tolvar
