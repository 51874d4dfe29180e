// Judging a finding: the built-in judgement, the verdict from a disk rule, and the owner app.
#include <gtest/gtest.h>

#include "ScopedEnv.hpp"
#include "drill/DiskRule.hpp"
#include "drill/GrowthVerdict.hpp"

namespace tolvar {
namespace {

using Level = GrowthVerdict::Level;
using Kind = GrowthLeaf::Kind;

// Both facts() and ruleFacts() put this in front of relative paths and also hand it over as the
// home, so path and home agree in each case.
const std::string home = "/home/ana";
// The second root plays the temporary area: the cases under its C folder expect a cache, those
// under T and X expect temporary files.
const std::vector<std::string> roots{"/home/ana", "/var/folders/xy/abc"};
// A fixed moment in seconds, so ages are exact whatever the clock says: 40 days back is now - 40 *
// 86'400.
const Date now{2'000'000'000};

// A path that begins with a slash is taken as it stands, anything else goes under the home:
// "/tmp/x" stays "/tmp/x", while "stuff/thing" becomes "/home/ana/stuff/thing". The app, the
// running flag, the project flag, the count of copies and the last read keep their defaults; a
// case that needs one sets it through with().
GrowthVerdict::Facts facts(const std::string& rel, Kind kind = Kind::grew) {
    GrowthVerdict::Facts f;
    f.path = rel.starts_with("/") ? rel : home + "/" + rel;
    f.kind = kind;
    f.home = home;
    f.roots = roots;
    f.now = now;
    return f;
}

// Several cases hold the order in which reasons win, so moving one check before another in judge()
// shows up here. Movies/export.dmg has a data file's extension, yet the answer is the Movies
// folder. node_modules inside a project is build output first and part of the project second,
// while code/app/src in the same project is the user's.
TEST(GrowthVerdict, JudgesByPlaceKindAndUse) {
    // The .cache case counts on the default caches folder. A value set in the environment of
    // whoever runs the tests could name another folder and change that answer.
    test::ScopedEnv noCache("XDG_CACHE_HOME", std::nullopt);
    // The text in what is printed when a check fails. An empty cost means the verdict must carry
    // none, not that the cost goes unchecked.
    struct Case {
        const char* what;
        GrowthVerdict::Facts facts;
        Level level;
        std::string why;
        std::optional<std::string> cost;
    };
    // Takes the facts by value and changes the copy, so one const set of facts can serve several
    // cases without one case leaking into the next.
    auto with = [](GrowthVerdict::Facts f, auto change) {
        change(f);
        return f;
    };
    // Shared by the first two cases, which differ just in whether the app runs: that alone turns
    // disposable into suggest and adds "once Example quits" to the reason.
    const auto example = facts("Library/Caches/com.example.app");
    // Three cases expect this sentence alone, and the one read exactly 30 days ago expects it with
    // a second sentence added.
    const std::string unknownWhy = "Tolvar can't tell what this is, so it doesn't offer to delete it.";
    // Ages are told in whole days, rounded down: 40 * 86'400 + 5 seconds since the last read gives
    // "unused for 40 days". For something unknown the limit of 30 days is included: 29 days adds
    // nothing, exactly 30 adds the sentence about reading, and the level stays unknown either way.
    // Copies without a count are told as 2, the fewest that can be called copies. The pair .env
    // and x.env shows that a leading dot doesn't start an extension.
    const std::vector<Case> cases{
        {"a cache whose app is known and not running", with(example, [](auto& f) { f.app = "Example"; }),
         Level::disposable, "a cache, which Example makes again",
         "Example may be slower the first time while it rebuilds it."},
        {"the same cache while its app runs", with(example, [](auto& f) { f.app = "Example", f.running = true; }),
         Level::suggest, "a cache, which Example makes again once Example quits",
         "Example may be slower the first time while it rebuilds it."},
        {"a cache of this computer's own caches folder", facts(".cache/someapp/blob"), Level::disposable,
         "a cache, which its app makes again", "The app may be slower the first time while it rebuilds it."},
        {"a user folder comes before a data file", facts("Movies/export.dmg"), Level::yours,
         "it's in your Movies folder", std::nullopt},
        {"this computer's own user folders", facts("Videos/clip/x"), Level::yours, "it's in your Videos folder",
         std::nullopt},
        {"Downloads is protected", facts("Downloads/big.dmg"), Level::yours,
         "the system protects this folder; only you or its app should clear it", std::nullopt},
        {"the keys of this computer are protected", facts(".ssh/keys"), Level::yours,
         "the system protects this folder; only you or its app should clear it", std::nullopt},
        {"a protected kind outside the protected places", facts("x/y", Kind::protected_), Level::yours,
         "the system protects this folder; only you or its app should clear it", std::nullopt},
        {"a database without an app", facts("Library/project.sqlite"), Level::yours,
         "it's a disk image or database, which can hold data that doesn't come back", std::nullopt},
        {"a database with its app", with(facts("Library/project.sqlite"), [](auto& f) { f.app = "Paintbox"; }),
         Level::yours, "it's a disk image or database, which can hold data that doesn't come back",
         "Use Paintbox's own tools to shrink it."},
        {"a name that only begins with a dot has no extension", facts("stuff/.env"), Level::unknown, unknownWhy,
         std::nullopt},
        {"x.env is a data file", facts("stuff/x.env"), Level::yours,
         "it's a disk image or database, which can hold data that doesn't come back", std::nullopt},
        {"inside a project and no build output", with(facts("code/app/src"), [](auto& f) { f.inProject = true; }),
         Level::yours, "it's inside a project (a git folder) and isn't build output", std::nullopt},
        {"build output inside a project, unread for 40 days",
         with(facts("code/app/node_modules"),
              [](auto& f) { f.inProject = true, f.lastRead = now - 40 * 86'400.0 - 5; }),
         Level::suggest, "build output or a cache, made again by the tool, unused for 40 days",
         "The next build, install or launch makes it again (it may take a while)."},
        {"older versions", facts("tools", Kind::olderVersions), Level::suggest,
         "older versions of something with a newer version next to them",
         "The app downloads or copies one again if it's ever needed."},
        {"copies of an unknown count", facts("p", Kind::copies), Level::suggest,
         "2 copies of the same thing; all but the newest can go", "The app makes one again if it needs it."},
        {"copies whose app runs",
         with(facts("p", Kind::copies), [](auto& f) { f.copies = 3, f.app = "Paintbox", f.running = true; }),
         Level::suggest, "3 copies of the same thing; all but the newest can go once Paintbox quits",
         "Paintbox makes one again if it needs it."},
        {"the temporary area's cache", facts("/var/folders/xy/abc/C/com.x/y"), Level::disposable,
         "a cache, which its app makes again", "The app may be slower the first time while it rebuilds it."},
        {"the temporary area's T folder", facts("/var/folders/xy/abc/T/stuff"), Level::suggest, "temporary files",
         "The app makes them again if it needs them."},
        {"the temporary area's X folder", facts("/var/folders/xy/abc/X/stuff"), Level::suggest, "temporary files",
         "The app makes them again if it needs them."},
        {"this computer's /tmp", facts("/tmp/build-123/out"), Level::suggest, "temporary files",
         "The app makes them again if it needs them."},
        {"this computer's /var/tmp", facts("/var/tmp/x"), Level::suggest, "temporary files",
         "The app makes them again if it needs them."},
        {"nothing known", facts("stuff/thing"), Level::unknown, unknownWhy, std::nullopt},
        {"nothing known, read 29 days ago",
         with(facts("stuff/thing"), [](auto& f) { f.lastRead = now - 29 * 86'400.0; }), Level::unknown, unknownWhy,
         std::nullopt},
        {"nothing known, read exactly 30 days ago",
         with(facts("stuff/thing"), [](auto& f) { f.lastRead = now - 30 * 86'400.0; }), Level::unknown,
         unknownWhy + " Nothing in it was read for 30 days.", std::nullopt},
    };
    // Fields are compared one by one, so a failure names the case and the field that differs.
    for (const auto& c : cases) {
        auto v = GrowthVerdict::judge(c.facts);
        EXPECT_EQ(v.level, c.level) << c.what;
        EXPECT_EQ(v.why, c.why) << c.what;
        EXPECT_EQ(v.cost, c.cost) << c.what;
        // Advice and a rule's name come from a disk rule, and judge() is given none, so both stay
        // empty in each case. In FromARule below they are filled.
        EXPECT_EQ(v.advice, std::nullopt) << c.what;
        EXPECT_EQ(v.rule, std::nullopt) << c.what;
    }
}

// The variable moves the caches folder out of the home, and a path in it must still be judged as a
// cache.
TEST(GrowthVerdict, TheUsersOwnCachesFolderCountsAsACache) {
    // The slash at the end matters: adding another before comparing would look for
    // "/data/caches//", which "/data/caches/tool/x" doesn't begin with.
    test::ScopedEnv cache("XDG_CACHE_HOME", "/data/caches/");
    // This path lies outside the home and both roots, so the variable is what makes it a cache.
    auto v = GrowthVerdict::judge(facts("/data/caches/tool/x"));
    EXPECT_EQ(v.level, Level::disposable);
    EXPECT_EQ(v.why, "a cache, which its app makes again");
}

// A path can be under /tmp and under the home at once. The home has to win, or everything in such
// a home would be told as temporary files.
TEST(GrowthVerdict, AHomeInsideATemporaryFolderIsJudgedAsAHome) {
    // Filled by hand because facts() would set the usual home and roots.
    GrowthVerdict::Facts f;
    f.home = "/tmp/sandbox/home";
    f.roots = {f.home};
    f.path = f.home + "/stuff/thing";
    f.now = now;
    EXPECT_EQ(GrowthVerdict::judge(f).level, Level::unknown);
    // Still under /tmp/sandbox but beside the home, so the temporary folder's answer applies
    // again.
    f.path = "/tmp/sandbox/other/thing";
    EXPECT_EQ(GrowthVerdict::judge(f).why, "temporary files");
}

// The rules differ just in level and kept reason; the rest is fixed, so a difference between two
// expected verdicts comes from those two or from the facts. Without a kept reason, a kept finding
// is told as "in use".
DiskRule rule(Level level, std::optional<std::string> keptWhy = std::nullopt) {
    return DiskRule("some-rule", "~/Library/Some", std::string("Some"), level, std::nullopt, std::nullopt,
                    "some app's files", keptWhy, std::string("It comes back."), std::string("Look at it."));
}

// Unlike facts(), this puts the home in front of whatever it gets, so pass relative paths only.
// Kind, app, paths to delete and the kept flag are changed on the result where a case needs them.
GrowthVerdict::RuleFacts ruleFacts(const std::string& rel, bool running = false) {
    GrowthVerdict::RuleFacts f;
    f.path = home + "/" + rel;
    f.home = home;
    f.roots = roots;
    f.running = running;
    return f;
}

// A rule's level is a proposal that the facts can lower. Three levels below the home
// (Library/Some/x) may be deleted; two levels (Library/Some) turns the verdict into yours, wraps
// the reason in "it might be yours (...)" and drops the cost, since nothing is offered for
// deletion. A rule that already says yours keeps its plain reason.
TEST(GrowthVerdict, FromARule) {
    struct Case {
        const char* what;
        DiskRule rule;
        GrowthVerdict::RuleFacts facts;
        // Given in the order level, reason, cost, advice, rule name. The whole verdict is
        // compared, so an empty cost or advice is checked too.
        GrowthVerdict expected;
    };
    auto kept = ruleFacts("Library/Some/x");
    kept.isKept = true;
    // The same facts as kept: a suggest rule turns them into keep, a yours rule stays yours, so
    // the rule's level decides.
    auto keptYours = kept;
    auto protectedKind = ruleFacts("Library/Some/x");
    // The path is deep enough to be deleted, so the protected kind alone makes this one yours.
    protectedKind.kind = Kind::protected_;
    auto deletingTooHigh = ruleFacts("Library/Some/x");
    // The first path is deep enough, the second is one level below the home. A single path too
    // high is enough to refuse the whole finding.
    deletingTooHigh.deleting = {home + "/Library/Some/x", home + "/Library"};
    auto appNamed = ruleFacts("Library/Some/x", true);
    // The rule names the app "Some". The name found for the finding itself wins, so the reason
    // ends in "once Other quits".
    appNamed.app = "Other";
    // Unknown, and keep on a finding that isn't kept, both end as suggest: a rule that matched
    // never leaves these cases without an answer.
    const std::vector<Case> cases{
        {"disposable three levels down",
         rule(Level::disposable),
         ruleFacts("Library/Some/x"),
         {Level::disposable, "some app's files", "It comes back.", "Look at it.", "some-rule"}},
        {"disposable while the app runs",
         rule(Level::disposable),
         ruleFacts("Library/Some/x", true),
         {Level::suggest, "some app's files once Some quits", "It comes back.", "Look at it.", "some-rule"}},
        {"the owner app's name comes before the rule's",
         rule(Level::disposable),
         appNamed,
         {Level::suggest, "some app's files once Other quits", "It comes back.", "Look at it.", "some-rule"}},
        {"two levels down may not be deleted",
         rule(Level::disposable),
         ruleFacts("Library/Some"),
         {Level::yours, "it might be yours (some app's files)", std::nullopt, "Look at it.", "some-rule"}},
        {"one deleted path too high",
         rule(Level::disposable),
         deletingTooHigh,
         {Level::yours, "it might be yours (some app's files)", std::nullopt, "Look at it.", "some-rule"}},
        {"a protected finding",
         rule(Level::suggest),
         protectedKind,
         {Level::yours, "it might be yours (some app's files)", std::nullopt, "Look at it.", "some-rule"}},
        {"a rule of level yours keeps its own why",
         rule(Level::yours),
         ruleFacts("Library/Some"),
         {Level::yours, "some app's files", std::nullopt, "Look at it.", "some-rule"}},
        {"kept without a kept why",
         rule(Level::suggest),
         kept,
         {Level::keep, "in use", std::nullopt, std::nullopt, "some-rule"}},
        {"kept with a kept why",
         rule(Level::suggest, "the one in use"),
         kept,
         {Level::keep, "the one in use", std::nullopt, std::nullopt, "some-rule"}},
        {"a kept finding of a yours rule stays yours",
         rule(Level::yours),
         keptYours,
         {Level::yours, "some app's files", std::nullopt, "Look at it.", "some-rule"}},
        {"unknown becomes suggest",
         rule(Level::unknown),
         ruleFacts("Library/Some/x"),
         {Level::suggest, "some app's files", "It comes back.", "Look at it.", "some-rule"}},
        {"keep not kept becomes suggest",
         rule(Level::keep),
         ruleFacts("Library/Some/x"),
         {Level::suggest, "some app's files", "It comes back.", "Look at it.", "some-rule"}},
    };
    for (const auto& c : cases) EXPECT_EQ(GrowthVerdict::fromRule(c.rule, c.facts), c.expected) << c.what;
}

// Names come from a running app's identifier, from a known folder or from the path's own parts,
// and no name is a valid answer.
TEST(GrowthVerdict, OwnerApps) {
    using App = DrillRequest::App;
    struct Case {
        const char* rel;
        // Each app is a name followed by its identifier; the identifier is matched against the
        // path and the name is what comes back.
        std::vector<App> running;
        std::optional<std::string> owner;
    };
    // The longest matching identifier wins: com.example.beta.cache fits both com.example and
    // com.example.beta, and gives "Second". A match has to end at a dot, so com.examplex.y isn't
    // com.example and falls back to its last part, "Y". Of two apps with one identifier the first
    // listed counts. Known folders match as whole names too: .gradle is Gradle, .gradlex is
    // nothing. Invisible direction marks and outer blanks are taken out of a name.
    const std::vector<Case> cases{
        {"Library/Caches/com.example.app", {}, "Example"},
        {"Library/Application Support/Paintbox/Cache", {}, "Paintbox"},
        {".cache/huggingface/hub", {}, "Hugging Face"},
        {"Library/Developer/Xcode/DerivedData", {}, "Xcode"},
        {"Library/Caches/com.apple.dt.Xcode", {}, "Xcode"},
        {"Library/Caches/com.apple.iCal", {}, "Calendar"},
        {"Library/Caches/com.apple.Unknown", {}, "Unknown"},
        {"x/org.example.paintboxpro", {}, "Paintboxpro"},
        {"x/org.example.desktop", {}, "Example"},
        {"x/com.example.beta.cache", {App{"First", "com.example"}, App{"Second", "com.example.beta"}}, "Second"},
        {"x/com.examplex.y", {App{"First", "com.example"}}, "Y"},
        {"x/com.example.y", {App{"First", "com.example"}, App{"Again", "com.example"}}, "First"},
        {".cache/someapp/blob", {}, "someapp"},
        {".config/Code/Cache", {}, "Code"},
        {".local/share/pnpm/store", {}, "pnpm"},
        {"Android/Sdk/system-images", {}, "Android Studio"},
        {".gradle/caches", {}, "Gradle"},
        {".gradlex/caches", {}, std::nullopt},
        {"stuff/thing", {}, std::nullopt},
        {"Library/Caches/\u200e Paint\u200ebox \t", {}, "Paintbox"},
    };
    // appName() gets the full path with the home beside it, as the relative path alone wouldn't
    // show where the home ends.
    for (const auto& c : cases) EXPECT_EQ(GrowthDrill::appName(home + "/" + c.rel, home, c.running), c.owner) << c.rel;
}

}  // namespace
}  // namespace tolvar
