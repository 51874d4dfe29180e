// The advisor's disk-space cards.
#include <gtest/gtest.h>

#include "AdvisorCards.hpp"

#include "StatusFixtures.hpp"
#include "foundation/Config.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

using test::find;
using test::ids;

// A fixed time, so that ages such as "3 days ago" come out the same on every run.
const Date now = Date::fromSeconds(1'750'000'000);
using Kind = DiskSpot::Kind;

// A privateGB of 0, the default, means "the same as gb", so spot(..., 0.4) has 0.4 private.
// Another number is kept, as 2.5 of 3, and nullopt leaves the private size unknown. A private size
// of really 0 can't be made with this helper.
DiskSpot spot(std::string name, std::string path, Kind kind, double gb, std::optional<double> privateGB = 0.0) {
    DiskSpot s;
    s.name = std::move(name);
    s.path = std::move(path);
    s.kind = kind;
    s.gb = gb;
    s.privateGB = privateGB ? std::optional<double>(*privateGB == 0 ? gb : *privateGB) : std::nullopt;
    return s;
}

// The braces fill BuildFolder by position, with the path before the project although the arguments
// come the other way round. Several neighbouring fields are strings, so a swap would still
// compile. Leaving out `spare` keeps it unset, which is not the same as false.
BuildFolder build(std::string project, std::string path, std::string kind, double gb, std::optional<bool> spare = {}) {
    return BuildFolder{std::move(path), std::move(project), "/p", std::move(kind), gb, 3, std::nullopt, spare};
}

// Fills in whatever a test leaves out and passes the fixed time. For `sims`, nullopt and an empty
// list differ: the first means the simulators weren't listed, the second that they were and there
// are none.
std::vector<Suggestion> disk(const Status& status, const std::vector<DiskSpot>& spots,
                             const std::vector<BuildFolder>& builds = {},
                             const std::optional<std::vector<SimulatorDevice>>& sims = std::nullopt,
                             const std::vector<DeviceSupportFolder>& support = {}, const Config& config = Config{}) {
    return Advisor::diskAdvice(status, config, spots, builds, sims, support, now);
}

const std::string elsewhereDetail =
    "Downloads, the Trash, Docker or OrbStack images (`docker system prune`) and old iPhone backups (the file "
    "manager → your iPhone → Manage Backups). Tolvar doesn't look there, since the system would ask you for "
    "permission first.";

}  // namespace

TEST(AdvisorDisk, TheCacheCardIsAlwaysFirstAndTheClosingCardLast) {
    Status status(now);
    // 0.4 GB is too little to offer clearing, yet the card stays and only says so, with no gain.
    auto small = disk(status, {spot("npm", "~/.npm", Kind::rebuildable, 0.4)});
    ASSERT_EQ(ids(small), (std::vector<std::string>{"clean", "elsewhere"}));
    EXPECT_EQ(small[0].title, "Rebuildable caches are already small");
    EXPECT_EQ(small[0].detail, "0.4 GB of build files and download caches.");
    EXPECT_EQ(small[0].gain, std::nullopt);
    EXPECT_EQ(small[0].safety, Suggestion::Safety::safe);
    EXPECT_EQ(small[1].detail, elsewhereDetail);
    EXPECT_EQ(small[1].safety, Suggestion::Safety::yours);
    EXPECT_EQ(small[1].action, Suggestion::Action::none());

    Config config;
    config.care.cleanCachesBelowGB = 20;
    // 0.3 + 0.2 = 0.5 GB is enough for the card to offer clearing. The pip spot has no private
    // size, so its full 0.2 is what counts in the sum.
    auto half = disk(status,
                     {spot("npm", "~/.npm", Kind::rebuildable, 0.3),
                      spot("pip", "~/.cache/pip", Kind::rebuildable, 0.2, std::nullopt)},
                     {}, std::nullopt, {}, config);
    EXPECT_EQ(half[0].title, "Clear rebuildable caches");
    EXPECT_EQ(half[0].detail,
              "Build caches and package downloads: Go and Gradle builds, pip, npm, Yarn, pnpm and Cargo downloads. "
              "Anything in use right now (a build running) is skipped. Tolvar also does this on its own below 20 GB "
              "free.");
    EXPECT_EQ(half[0].gain, "About 0.5 GB");  // one spot lacks its private size
    EXPECT_EQ(half[0].action, Suggestion::Action::clean());
}

TEST(AdvisorDisk, SpotCardsByKind) {
    Status status(now);
    // The two model spots have the same size and differ only in `broken`: a name in the list
    // brings a card at 1.5 GB, an empty list doesn't.
    DiskSpot brokenModels = spot("Hugging Face models", "~/.cache/huggingface/hub", Kind::models, 1.5);
    brokenModels.broken = std::vector<std::string>{"org/name"};
    DiskSpot quietModels = spot("Ollama models", "~/.ollama/models", Kind::models, 1.5);
    quietModels.broken = std::vector<std::string>{};
    // For old builds the size of the old part decides, not the whole: 5 GB with 0.8 GB old gets no
    // card here, while 1.5 GB old gets one further down.
    DiskSpot oldBuilds = spot("Claude builds", "~/claude-builds", Kind::oldBuilds, 5);
    oldBuilds.oldGB = 0.8;
    auto cards = disk(status, {brokenModels, quietModels, oldBuilds,
                               spot("Simulators", "~/Library/Developer/CoreSimulator", Kind::simulators, 9),
                               spot("Android", "~/Android/Sdk/system-images", Kind::simulators, 9),
                               spot("npm cache", "~/.npm", Kind::packages, 3, 2.5)});
    // Spot cards keep the order of the spots passed in, between the cache card and the closing
    // one, and each id is "spot-" and the path.
    EXPECT_EQ(ids(cards), (std::vector<std::string>{"clean", "spot-~/.cache/huggingface/hub",
                                                    "spot-~/Library/Developer/CoreSimulator",
                                                    "spot-~/Android/Sdk/system-images", "spot-~/.npm", "elsewhere"}));
    EXPECT_EQ(cards[1].detail,
              "Downloaded AI models. Each folder under hub/ is one model; delete the ones you no longer run. Partly "
              "gone: org/name. Their files were deleted, so the next run downloads them again in full. Tolvar never "
              "clears these on its own.");
    EXPECT_EQ(cards[2].title, "Simulators");
    // The gain is the private 2.5 GB and not the full 3, since only the private part comes back
    // when the folder is deleted.
    EXPECT_EQ(cards[4].gain, "Up to 2.5 GB");
    EXPECT_EQ(cards[4].action, Suggestion::Action::reveal("~/.npm"));
    EXPECT_EQ(cards[4].safety, Suggestion::Safety::careful);

    // With the simulators listed, the iOS spot gives way; the Android one stays.
    auto listed = disk(status,
                       {spot("Simulators", "~/Library/Developer/CoreSimulator", Kind::simulators, 9),
                        spot("Android", "~/ANDROID/avd", Kind::simulators, 9)},
                       {}, std::vector<SimulatorDevice>{});
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"clean", "spot-~/ANDROID/avd", "elsewhere"}));

    oldBuilds.oldGB = 1.5;
    // App data gets a card that advises against deleting: no gain is named despite its 8 GB, and
    // the risk line says to leave it.
    DiskSpot app = spot("Claude VM", "~/vm", Kind::appData, 8);
    app.lastUsed = now - 86400 * 3;
    auto more = disk(status, {oldBuilds, app});
    EXPECT_EQ(more[1].gain, "Up to 1.5 GB");
    EXPECT_EQ(more[1].detail,
              "Apps the Claude app built to run in a simulator. 1.5 GB of it is builds older than 7 days; delete those "
              "(Show in the file manager), and leave newer ones: a session may be using them.");
    EXPECT_EQ(more[2].gain, std::nullopt);
    EXPECT_EQ(more[2].risk, "Don't delete it; there's nothing to gain.");
    // The age is added as a sentence after the fixed text, hence the space in front of it.
    EXPECT_NE(more[2].detail.find(" Files in it were last read 3 days ago."), std::string::npos);
}

TEST(AdvisorDisk, DeviceSupportSpotGivesWayToTheFolderCards) {
    Status status(now);
    // The values are, in order, the id, the model, the iOS version, the size in GB, the last
    // change and whether the folder is no longer used. The card's id is "devsup-" and the first of
    // them.
    std::vector<DeviceSupportFolder> support{{"iPhone15,2 17.5", "iPhone15,2", "17.5", 1, std::nullopt, true}};
    auto cards = disk(status, {spot("iOS DeviceSupport", "~/ds", Kind::deviceSupport, 5)}, {}, std::nullopt, support);
    EXPECT_EQ(ids(cards), (std::vector<std::string>{"clean", "devsup-iPhone15,2 17.5", "elsewhere"}));
    // Without any folders to list, the spot is the only thing that can report these files, so it
    // comes back. Its title is a text of its own, unlike the simulator spot, which shows its name.
    auto alone = disk(status, {spot("iOS DeviceSupport", "~/ds", Kind::deviceSupport, 5)});
    EXPECT_EQ(ids(alone), (std::vector<std::string>{"clean", "spot-~/ds", "elsewhere"}));
    EXPECT_EQ(alone[1].title, "Old iPhone support files");
}

TEST(AdvisorDisk, CheckpointCards) {
    Status status(now);
    // The checkpoints are part of the disk report, so a report has to be set before they can be
    // filled in.
    status.disk = DiskReport(now);
    // Three cases: Cursor's 0.4 GB is too small for a card, Windsurf is running, and Zed brings
    // its own risk text.
    status.disk->checkpoints = std::vector<CheckpointFolder>{{"cursor", "Cursor", "/c", 0.4, false, std::nullopt},
                                                             {"windsurf", "Windsurf", "/w", 2, true, std::nullopt},
                                                             {"zed", "Zed", "/z", 1, false, std::string("Gone.")}};
    Config config;
    config.care.appCheckpoints = Config::TidyMode::auto_;
    auto cards = disk(status, {}, {}, std::nullopt, {}, config);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"clean", "checkpoints-windsurf", "checkpoints-zed", "elsewhere"}));
    EXPECT_EQ(cards[1].title, "Windsurf's checkpoints of AI edits");
    // The 5.0 GB comes from the default Config, as the test sets only the mode. The sentence about
    // clearing them on its own belongs to the auto mode.
    EXPECT_EQ(cards[1].detail,
              "Windsurf is running: quit it first, so a checkpoint isn't cut off half-written. Tolvar clears these on "
              "its own once Windsurf has quit and they pass 5.0 GB (config.json: care.appCheckpoints: auto).");
    // A running app gets its card with the size but no button, since clearing has to wait until it
    // has quit.
    EXPECT_EQ(cards[1].action, Suggestion::Action::none());
    EXPECT_EQ(cards[1].gain, "2.0 GB");
    EXPECT_EQ(cards[1].risk, "Older checkpoints can't be restored from Windsurf any more; your files aren't touched.");
    EXPECT_EQ(cards[2].action, Suggestion::Action::clearCheckpoints("zed"));
    // The folder's own risk text takes the place of the standard sentence seen on the Windsurf
    // card.
    EXPECT_EQ(cards[2].risk, "Gone.");
}

TEST(AdvisorDisk, BuildListsAndTheirCards) {
    Status status(now);
    // A folder's list follows from its kind and its spare flag, so these texts have to match the
    // kinds the advisor knows, letter for letter.
    const std::string idle = "Flutter build output (idle worktree)";
    const std::string oldCache = "old Flutter build cache";
    // Four lists of 0.4 GB each: no build card.
    auto none = disk(status, {},
                     {build("a", "/a/build", idle, 0.4, true), build("b", "/b/c1", oldCache, 0.4, true),
                      build("c", "/c/.next-old", ".next", 0.4, true), build("d", "/d/node_modules", "node", 0.4)});
    EXPECT_EQ(ids(none), (std::vector<std::string>{"clean", "elsewhere"}));

    // By list: idle output 0.3 + 0.3 = 0.6 GB, old caches 0.4 + 0.6 = 1.0 GB, the spare Next.js
    // folder 0.7 GB, and the packages 0.5 GB, which is just enough for a card.
    std::vector<BuildFolder> builds{
        build("app", "/w1/build", idle, 0.3, true),         build("app", "/w1/.dart_tool", idle, 0.3, true),
        build("web", "/web/c1", oldCache, 0.4, true),       build("shop", "/shop/c2", oldCache, 0.6, true),
        build("site", "/site/.next-1", ".next", 0.7, true), build("api", "/api/node_modules", "node packages", 0.5)};
    auto cards = disk(status, {}, builds);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"clean", "flutter-idle", "flutter-caches", "spare-builds", "builds",
                                                    "elsewhere"}));
    // The two folders lie in the same worktree, so they count as one and their sizes are added
    // before the line is written.
    EXPECT_EQ(cards[1].detail,
              "1 worktree nothing runs in and nothing changed in for 2 h: app 0.6 GB. Clearing is `flutter clean` "
              "(build/ and .dart_tool/); release builds stay. config.json: tidy.idleFlutterBuilds set to auto has "
              "Tolvar do it on its own.");
    EXPECT_EQ(cards[1].gain, "About 0.6 GB");
    // The biggest project is named first, so shop comes before web although it was passed in
    // later.
    EXPECT_EQ(cards[2].detail,
              "Flutter keeps a compiled copy of the app for each way it was built and never removes old ones: 2 in 2 "
              "projects. Biggest: shop 0.6 GB, web 0.4 GB. Tolvar keeps the newest 3 in each project and anything "
              "used in the last day.");
    EXPECT_EQ(cards[3].detail,
              "1 old Next.js build folder next to a server that's running now: site .next-1 0.7 GB. Nothing serves "
              "them. Tolvar keeps the one being served, the newest other build (to go back to) and anything built in "
              "the last day.");
    EXPECT_EQ(cards[4].detail,
              "1 folders in 1 project no coding session has worked in lately (worktrees 2 days, other projects 14): "
              "installed packages and build output. Biggest: api node packages 0.5 GB. Projects with anything running "
              "are skipped.");
    // The action carries the very folders to clear. Only the one not marked spare is in it, so
    // this button can't touch what the three cards before it cover.
    EXPECT_EQ(cards[4].action, Suggestion::Action::clearBuilds({builds[5]}));
    // Skips the first and the last card, which have safety levels of their own.
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(cards[i].safety, Suggestion::Safety::careful);

    // Idle Flutter output not marked spare also counts among the builds of finished projects.
    auto both = disk(status, {}, {build("app", "/w1/build", idle, 0.6)});
    EXPECT_EQ(ids(both), (std::vector<std::string>{"clean", "flutter-idle", "builds", "elsewhere"}));
}

TEST(AdvisorDisk, DeviceCards) {
    // "b" is still in use and gets no card, but its 18.2 is the newer version that "a" and "c" of
    // the same model are measured against. "d" and "e" have no model, and "e" is under the size
    // limit with 0.4 GB.
    std::vector<DeviceSupportFolder> support{
        {"a 17.5", "iPhone15,2", "17.5", 1, now - 86400, true},
        {"b 18.2", "iPhone15,2", "18.2", 1, std::nullopt, false},
        {"c 17.0", "iPhone15,2", "17.0", 1, std::nullopt, true},
        {"d 16.0", "", "16.0", 0.6, std::nullopt, true},
        {"e 15.0", "", "15.0", 0.4, std::nullopt, true},
    };
    auto cards = Advisor::deviceAdvice(std::nullopt, support, now);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"devsup-a 17.5", "devsup-c 17.0", "devsup-d 16.0"}));
    EXPECT_EQ(cards[0].title, "iPhone support files for iOS 17.5 (iPhone15,2)");
    EXPECT_EQ(cards[0].detail,
              "Xcode copied these from an iPhone running iOS 17.5; that model has since had iOS 18.2, so they're no "
              "longer used. Last changed yesterday.");
    // The newest version of the model is named, 18.2, and not the next one up from 17.0, which
    // would be 17.5.
    EXPECT_NE(cards[1].detail.find("that model has since had iOS 18.2"), std::string::npos);
    EXPECT_EQ(cards[2].title, "iPhone support files for iOS 16.0");
    // With no model known there is nothing to compare with, so the part about a later iOS is left
    // out, and so is the age when no last change is given.
    EXPECT_EQ(cards[2].detail, "Xcode copied these from an iPhone running iOS 16.0, so they're no longer used.");
    EXPECT_EQ(cards[2].risk, "Xcode copies them again (a few minutes) if an iPhone on iOS 16.0 is connected.");
    EXPECT_EQ(cards[2].action, Suggestion::Action::deleteDeviceSupport("d 16.0"));

    std::vector<SimulatorDevice> sims;
    for (int i = 0; i < 10; ++i)
        sims.push_back(SimulatorDevice{std::string("U").append(std::to_string(i)),
                                       std::string("iPhone ").append(std::to_string(i)), "iOS 17.2", 1, std::nullopt,
                                       false});
    // U1 still takes one of the eight places: the limit of eight is applied before the size check,
    // which is why seven cards come out. U2, used three days ago, counts as unused, while the
    // booted U3 is passed over without taking a place.
    sims[1].gb = 0.4;
    sims[2].lastUsed = now - 86400 * 3;
    sims[3].booted = true;
    auto simCards = Advisor::deviceAdvice(sims, {}, now);
    // The first eight unused are U0, U1 (too small), U2, U4 ... U8; U9 is past the eighth.
    EXPECT_EQ(ids(simCards),
              (std::vector<std::string>{"sim-U0", "sim-U2", "sim-U4", "sim-U5", "sim-U6", "sim-U7", "sim-U8"}));
    EXPECT_EQ(simCards[1].title, "Simulator iPhone 2 (iOS 17.2)");
    EXPECT_EQ(simCards[1].detail,
              "Not running; last used 3 days ago. It keeps the apps installed in it and their data; Xcode → Devices "
              "and Simulators makes a new one in a minute.");
    EXPECT_EQ(simCards[1].safety, Suggestion::Safety::careful);
}

TEST(AdvisorDisk, GrowthCardsOnlyForAFreshDrill) {
    // Age is counted from the second time, so this drill is exactly 172,800 s old at `now`, the
    // oldest that still gives cards.
    DrillResult drill(now - 86400, now - 172'800);
    auto leaf = [](std::string id, GrowthLeaf::Kind kind, GrowthVerdict::Level level, double gb) {
        GrowthLeaf l;
        l.id = std::move(id);
        l.kind = kind;
        l.path = "/home/me/" + l.id;
        l.name = l.id;
        l.gb = gb;
        l.newGB = gb;
        l.verdict.level = level;
        l.verdict.why = "a cache of downloads";
        return l;
    };
    using K = GrowthLeaf::Kind;
    using L = GrowthVerdict::Level;
    // Copies need a list of members and enough to gain. 1 GB in two copies frees about 0.5 GB when
    // one goes; 0.9 GB would free only 0.45, so "few" gets no card. "nolist" has 5 GB but no
    // members, and gets none either.
    GrowthLeaf copies = leaf("copies", K::copies, L::disposable, 1);
    copies.members = std::vector<std::string>{"/a", "/b"};
    GrowthLeaf fewCopies = leaf("few", K::copies, L::disposable, 0.9);
    fewCopies.members = std::vector<std::string>{"/a", "/b"};
    GrowthLeaf running = leaf("run", K::grew, L::suggest, 2);
    running.app = "Slack";
    running.appRunning = true;
    running.verdict.cost = "Slack downloads it again.";
    GrowthLeaf older = leaf("older", K::olderVersions, L::disposable, 3);
    older.path = "/home/me/Library/Developer/Xcode/iOS DeviceSupport";
    older.members = std::vector<std::string>{"/x"};
    // The leaves that fall away do so for different reasons: "yours" and "keep" by their level,
    // "prot" by its kind even though its level is disposable. Their 5 GB rules out size as the
    // cause.
    drill.leaves = {copies,
                    fewCopies,
                    leaf("nolist", K::copies, L::disposable, 5),
                    leaf("yours", K::grew, L::yours, 5),
                    leaf("keep", K::grew, L::keep, 5),
                    leaf("prot", K::protected_, L::disposable, 5),
                    running,
                    older};
    auto cards = Advisor::growthAdvice(drill, false, now);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"growth-copies", "growth-run", "growth-older"}));
    EXPECT_EQ(cards[0].gain, "About 0.5 GB");
    // The level decides what is offered: a disposable leaf is safe and can be deleted here, while
    // one that is only suggested is careful and merely shown in the file manager.
    EXPECT_EQ(cards[0].safety, Suggestion::Safety::safe);
    EXPECT_EQ(cards[0].action, Suggestion::Action::deleteGrowth("copies"));
    // Without a cost in the verdict a standard sentence is used; the Slack leaf has its own.
    EXPECT_EQ(cards[0].risk, "It's made again if it's needed.");
    EXPECT_EQ(cards[1].title, "Slack: run");
    EXPECT_EQ(cards[1].action, Suggestion::Action::reveal("/home/me/run"));
    EXPECT_EQ(cards[1].safety, Suggestion::Safety::careful);
    EXPECT_EQ(cards[1].risk, "Slack downloads it again.");
    // rfind with position 0 tests only how the text starts. The date that follows "since" is left
    // unchecked.
    EXPECT_EQ(
        cards[1].detail.rfind("Found by watching what grew: a cache of downloads. 2.0 GB of it was written since ", 0),
        0u);
    const std::string tail = " Quit Slack first; Tolvar won't delete it while it runs.";
    // Compares the end of the text. The detail has to be at least as long as `tail`, because the
    // subtraction is unsigned.
    EXPECT_EQ(cards[1].detail.substr(cards[1].detail.size() - tail.size()), tail);

    // Passing true drops the leaf under iOS DeviceSupport by its path; the other cards stay as
    // they were.
    EXPECT_EQ(ids(Advisor::growthAdvice(drill, true, now)), (std::vector<std::string>{"growth-copies", "growth-run"}));
    EXPECT_TRUE(Advisor::growthAdvice(drill, false, now + 1).empty());  // 172,801 s old
    EXPECT_TRUE(Advisor::growthAdvice(std::nullopt, false, now).empty());
}
