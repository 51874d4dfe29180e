// Every caller of the one remover hands it what its own look judged: an item swapped for another
// of the same name between the caller's look and the removal (renamed away, and a new folder made
// in its place) is refused, and nothing of the new one goes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "cleanup/FlutterCaches.hpp"
#include "cleanup/IdleFlutter.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "cleanup/SpareBuilds.hpp"
#include "disk/AppCheckpoints.hpp"
#include "disk/CacheSweep.hpp"
#include "disk/GrowthDeletion.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/ItemCheck.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The hook below compares paths as text, so a target has to be spelled the way the caller will
// hand it on. A path that can't be resolved comes back as given.
std::string real(const std::string& path) { return folders::realPath(path).value_or(path); }

void run(const std::string& line) { ASSERT_EQ(sh(line), 0) << line; }

// One caller on a fixture of its own: the path it will hand the remover, and the call.
struct OnFixture {
    std::string target;
    // Holds what the caller found while the fixture was built, so its look is older than the swap.
    std::function<void()> call;
};

// Right when the remover is asked for `target`, another program renames it away and makes a new
// folder of the person's under its name.
struct SwapWhenAsked {
    // Set only when rename, mkdir and the write have all worked, so the test can tell that the
    // swap took place. It also keeps a second request for the same path from swapping again.
    bool swapped = false;
    explicit SwapWhenAsked(const std::string& target) {
        // The hook outlives this call and holds this, which is why the destructor takes it off and
        // the struct can't be copied.
        folders::setRemovalHookForTests([this, target](folders::RemovalStage stage, const std::string& path) {
            if (stage != folders::RemovalStage::asked || path != target || swapped) return;
            swapped = ::rename(target.c_str(), (target + ".judged").c_str()) == 0 &&
                      ::mkdir(target.c_str(), 0755) == 0 && writeText(target + "/new-work.md", "important");
        });
    }
    ~SwapWhenAsked() { folders::setRemovalHookForTests({}); }
    SwapWhenAsked(const SwapWhenAsked&) = delete;
    SwapWhenAsked& operator=(const SwapWhenAsked&) = delete;
    static bool writeText(const std::string& path, const std::string& text) {
        FILE* f = ::fopen(path.c_str(), "w");
        if (!f) return false;
        const bool ok = ::fputs(text.c_str(), f) >= 0;
        // fclose stands first so the file is closed even after a failed write, and its own result
        // counts because buffered text may be written only there.
        return ::fclose(f) == 0 && ok;
    }
};

OnFixture cacheSweep(const std::shared_ptr<TempDir>& dir) {
    dir->write("work/cache/old/blob", std::string(8192, 'x'));
    // The plan is the look: it is given the cache folder, and the removal is then asked for old
    // inside it.
    auto sweep = CacheSweep::plan({real(*dir / "work/cache")}, {}, "test");
    return {real(*dir / "work/cache/old"), [dir, sweep] { (void)sweep.run(dir->path(), 0); }};
}

OnFixture appCheckpoints(const std::shared_ptr<TempDir>& dir) {
    dir->write(".config/Cursor/checkpoints/edit-1/state", "old edit");
    // The rule is written with a Library path while the fixture sits under .config, so finding one
    // entry also shows that look maps the one to the other.
    const AppCheckpoints::Rule rule{"cursor-checkpoints", "~/Library/Application Support/Cursor/checkpoints", "Cursor",
                                    true, std::nullopt};
    const std::string home = real(dir->path());
    auto found = AppCheckpoints::look({rule}, {}, {}, home, [](const std::string&) { return 1.5; });
    EXPECT_EQ(found.size(), 1u);
    return {home + "/.config/Cursor/checkpoints/edit-1", [found, home] {
                if (!found.empty())
                    (void)AppCheckpoints::clear(
                        found[0], [] { return std::vector<DrillRequest::App>{}; }, home);
            }};
}

OnFixture growthDeletion(const std::shared_ptr<TempDir>& dir) {
    const std::string home = real(dir->path()) + "/home";
    dir->write("home/work/old/v1/data/a.bin", "aaaa");
    dir->write("home/work/old/v2/data/a.bin", "aaaa");
    const std::string gone = home + "/work/old/v2/data";
    // The run needs only what the drill saw of the path it deletes.
    GrowthLeaf leaf;
    auto id = items::identify(gone);
    EXPECT_TRUE(id);
    // As the drill records it, looked at after the fixture was written.
    if (id)
        leaf.seen = std::vector<GrowthSeen>{{gone, id->device, id->inode, std::string(items::kindText(id->kind)),
                                             Date::now() + 1, items::birthText(id->birth)}};
    // Built by hand in place of what start would return, with gone as the one path to delete.
    GrowthDeletion::Go go{"c0ffee", leaf, {gone}, home, {home}};
    return {gone, [go, home] {
                DiskJobs::Tools tools;
                tools.freeBefore = [] { return std::optional<double>(1.0); };
                tools.rise = [](std::optional<double>) { return std::optional<double>(0.5); };
                tools.remove = [home](const std::string& path, std::optional<folders::Identity> judged,
                                      std::optional<FileTime> checkedAt) {
                    return folders::removeItem(path, home, judged, checkedAt);
                };
                (void)GrowthDeletion::run(go, tools);
            }};
}

OnFixture buildClearing(const std::shared_ptr<TempDir>& dir) {
    const std::string root = real(dir->path()) + "/proj";
    // target/ is ignored by git and made after the commit, so it is build output in a project
    // without open changes. Name and mail are set in the repository because a commit can fail on a
    // machine that has none configured.
    run("mkdir -p '" + root + "' && cd '" + root +
        "' && git init -q -b main . && git config user.name Tester && git config user.email tester@example.invalid"
        " && printf 'target/\\n' > .gitignore && touch Cargo.toml && git add . && git commit -q -m first"
        " && mkdir -p target/debug && echo o > target/debug/big.o");
    BuildFolder folder{root + "/target", "proj", root, "Rust build", 1.5, 3, std::nullopt, std::nullopt};
    return {root + "/target", [folder] { (void)ProjectBuilds::clear({folder}, nullptr); }};
}

OnFixture idleFlutter(const std::shared_ptr<TempDir>& dir) {
    const std::string app = real(dir->path()) + "/app";
    run("mkdir -p '" + app + "/.dart_tool' && touch '" + app + "/pubspec.yaml' '" + app + "/.dart_tool/x'");
    // The folder is described by hand, without a search; the remover gets asked for .dart_tool
    // itself, not for the project around it.
    BuildFolder folder{app + "/.dart_tool", "app", app, std::string(IdleFlutter::kind), 0.5, 2, 0.5, true};
    return {app + "/.dart_tool",
            [folder] { (void)IdleFlutter::clear({folder}, [](const std::string&) { return true; }); }};
}

OnFixture spareBuilds(const std::shared_ptr<TempDir>& dir) {
    const std::string project = real(dir->path()) + "/app";
    const std::string caches = project + "/.dart_tool/flutter_build";
    run("mkdir -p '" + caches + "' && touch '" + project + "/pubspec.yaml'");
    // Four folders, each named by one digit 32 times, last changed 20, 19, 18 and 17 days ago. The
    // one of zeros is the oldest and is the one expected to go.
    for (int i = 0; i < 4; ++i) {
        const std::string name = caches + "/" + std::string(32, "0123456789abcdef"[i]);
        run("mkdir -p '" + name + "' && touch -d '" + std::to_string(20 - i) + " days ago' '" + name + "'");
    }
    const Date now = Date::now();
    // 12 << 20 is 12 MiB; a fixed answer spares the fixture real data of that size.
    auto sizes = [](const std::string&) { return ProjectBuilds::FolderBytes{12 << 20, 12 << 20}; };
    // Measured before the swap, then handed to clear with the same now and sizes.
    auto measured = FlutterCaches::measure({project}, now, sizes);
    EXPECT_EQ(measured.size(), 1u);
    return {caches + "/" + std::string(32, '0'),
            [measured, now, sizes] { (void)SpareBuilds::clear(measured, now, sizes, nullptr); }};
}

}  // namespace

TEST(RemovalCallers, AnItemSwappedAfterTheCallersLookIsRefusedAndNothingOfTheNewOneGoes) {
    const std::vector<std::pair<const char*, std::function<OnFixture(const std::shared_ptr<TempDir>&)>>> callers{
        {"clearing caches", cacheSweep},
        {"clearing app checkpoints", appCheckpoints},
        {"deleting what grew", growthDeletion},
        {"clearing build output", buildClearing},
        {"clearing idle Flutter builds", idleFlutter},
        {"clearing spare builds", spareBuilds},
    };
    for (const auto& [name, make] : callers) {
        SCOPED_TRACE(name);
        auto dir = std::make_shared<TempDir>();
        OnFixture setup = make(dir);
        // A fixture without its target stops the test here and can't pass for a refusal below.
        ASSERT_TRUE(fileExists(setup.target));
        {
            // The inner scope takes the hook off again before the checks.
            SwapWhenAsked swap(setup.target);
            setup.call();
            ASSERT_TRUE(swap.swapped) << "the caller never asked the remover for " << setup.target;
        }
        // The removal could go wrong in two ways, so both are checked: it could take the new
        // folder by its name, or follow the old one to .judged.
        EXPECT_EQ(slurp(setup.target + "/new-work.md"), "important") << "the new folder lost its file";
        EXPECT_TRUE(fileExists(setup.target + ".judged")) << "the judged one was not asked for again";
    }
}
