/*
 * Checks how build folders are recognised, found and deleted, using real folders and git
 * repositories that shell commands set up in temporary places. Tests of names and contents need
 * only a plain folder, while the searching and clearing ones mostly start from a Repo, because
 * git's ignore rules and tracked files decide there. Use of a project is tested with real child
 * processes, so each must have reached its final program before clear is called. The cache of git
 * answers is shared by the whole process, so its counter is compared with an earlier reading, not
 * with a fixed number.
 */
#include "cleanup/ProjectBuilds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

bool exists(const std::string& path) {
    // lstat looks at the link itself, so a link counts as existing even when its target is gone.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Processes report resolved paths, so expected paths are resolved as well. A path that can't be
// resolved is returned as given.
std::string real(const std::string& path) { return folders::realPath(path).value_or(path); }

// ASSERT_EQ only returns from this helper: a failed command marks the test as failed, but the
// calling test goes on with its next line.
void run(const std::string& line) { ASSERT_EQ(sh(line), 0) << line; }

// A git repository whose ".gitignore" ignores "target/", with one commit.
struct Repo {
    // Must stay above root, whose initializer reads it; members are built in the order they are
    // declared.
    TempDir dir;
    std::string root = real(dir.path()) + "/proj";
    Repo() {
        // The identity is stored in the repository itself because git refuses to commit without
        // one, and the machine may have no global setting. Git is told the branch name, so the
        // machine's default does not matter.
        run("mkdir -p '" + root + "' && cd '" + root +
            "' && git init -q -b main ."
            " && git config user.name Tester && git config user.email tester@example.invalid"
            " && printf 'target/\\n' > .gitignore && touch Cargo.toml && git add . && git commit -q -m first");
    }
    std::string operator/(const std::string& rel) const { return root + "/" + rel; }
    // Makes the parent folders first. Both arguments end up inside single quotes in a shell
    // command, so neither may contain a single quote; the '%s' format keeps percent signs and
    // backslashes in the content unchanged.
    void write(const std::string& rel, const std::string& content = "x") const {
        run("mkdir -p \"$(dirname '" + root + "/" + rel + "')\" && printf '%s' '" + content + "' > '" + root + "/" +
            rel + "'");
    }
    void git(const std::string& args) const { run("cd '" + root + "' && git " + args); }
};

// A child starts as a shell that changes folder or opens a file and then replaces itself by exec.
// Its exe link names the shell until then, so once the link names the program, those earlier steps
// are done too. The program must be given as a resolved path, as that is what the link holds.
void waitUntilRunning(const ChildProcess& child, const std::string& program) {
    ASSERT_TRUE(waitFor([&] { return procfs::readProcessLink(child.pid(), "exe") == program; }, 10)) << program;
}

}  // namespace

TEST(ProjectBuilds, KindFollowsTheEvidenceBesideAndInside) {
    struct Case {
        std::vector<std::string> files;  // made in the fixture, folders ending in "/"
        std::string name;                // the folder asked about, inside `parent`
        std::string parent;
        // Empty when the folder must not be taken for build output, however familiar its name is.
        std::optional<std::string> kind;
    };
    // The cases come in pairs that differ in one point. With both Cargo.toml and pom.xml present,
    // Rust wins over Maven. App.csproj counts but App.CSPROJ does not, so case matters. A
    // CMakeCache.txt inside "build" is enough without anything beside it, and node_modules needs
    // no evidence at all. For "bundle" the Gemfile lies one level up and the parent must be
    // "vendor", not "lib".
    const std::vector<Case> cases{
        {{"Cargo.toml", "target/"}, "target", "", "Rust build"},
        {{"pom.xml", "target/"}, "target", "", "Maven build"},
        {{"Cargo.toml", "pom.xml", "target/"}, "target", "", "Rust build"},
        {{"build.sbt", "target/"}, "target", "", "Scala build"},
        {{"target/"}, "target", "", std::nullopt},
        {{"CMakeLists.txt", "cmake-build-debug/"}, "cmake-build-debug", "", "CMake build (CLion)"},
        {{"cmake-build-debug/"}, "cmake-build-debug", "", std::nullopt},
        {{"App.CSPROJ", "bin/"}, "bin", "", std::nullopt},
        {{"App.csproj", "bin/"}, "bin", "", ".NET build"},
        {{"android/build.gradle", "android/build/"}, "build", "android", "build output"},
        {{"build.gradle", "build/"}, "build", "", "Gradle build"},
        {{"build/CMakeCache.txt"}, "build", "", "CMake build"},
        {{"Gemfile", "vendor/bundle/"}, "bundle", "vendor", "Ruby gems"},
        {{"Gemfile", "lib/bundle/"}, "bundle", "lib", std::nullopt},
        {{"node_modules/"}, "node_modules", "", "installed packages"},
        {{"Build/", "CMakeLists.txt"}, "Build", "", std::nullopt},
        {{"Game.uproject", "Binaries/"}, "Binaries", "", "Unreal build"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) {
            if (f.ends_with("/"))
                run("mkdir -p '" + dir / f + "'");
            else
                dir.write(f, "");
        }
        std::string parent = c.parent.empty() ? dir.path() : dir / c.parent;
        EXPECT_EQ(ProjectBuilds::kind(c.name, parent), c.kind) << c.name << " with " << c.files.front();
    }
    // Only the name is judged here: cmake-build-debug passes without the CMakeLists.txt that kind
    // asks for in the table above.
    EXPECT_TRUE(ProjectBuilds::isBuildName("cmake-build-debug"));
    EXPECT_FALSE(ProjectBuilds::isBuildName("Build"));
}

TEST(ProjectBuilds, TheRuleTableAndSkipNamesAreThoseOfThePart) {
    size_t rules = 0;
    // A name can carry several rules, so the lists are added up. The three rules of "target" are
    // two more than its one name and the four of "build" three more, which gives 53 - 5 = 48
    // names.
    for (const auto& [name, list] : ProjectBuilds::rules()) rules += list.size();
    EXPECT_EQ(ProjectBuilds::rules().size(), 53u - 5u);  // 53 rules, "target" has 3 and "build" 4
    EXPECT_EQ(rules, 53u);
    EXPECT_EQ(ProjectBuilds::skipNames().size(), 28u);
    for (const char* in : {"target", "node_modules", ".dart_tool", "venv"})
        EXPECT_TRUE(ProjectBuilds::skipNames().count(in)) << in;
    // Having a rule does not put a name in the skip set: "build" and "bin" have rules but are not
    // skipped.
    for (const char* out : {"build", "bin", "vendor"}) EXPECT_FALSE(ProjectBuilds::skipNames().count(out)) << out;
}

TEST(ProjectBuilds, ReleaseAndLeftoverTests) {
    TempDir dir;
    // Even a debug package counts as a release for holdsRelease. The upper-case file below shows
    // that the extension is compared without case, and "outs" that a folder named "outputs" is
    // enough, even when empty.
    dir.write("debug/app-debug.apk", "");
    dir.write("upper/APP.AAB", "");
    run("mkdir -p '" + dir / "outs/outputs" + "' '" + dir / "plain/x" + "' '" + dir / "leftover/sub" + "' '" +
        dir / "empty" + "'");
    dir.write("plain/x/a.txt", "");
    dir.write("leftover/.DS_Store", "");
    EXPECT_TRUE(ProjectBuilds::holdsRelease(dir / "debug", 50'000));
    EXPECT_TRUE(ProjectBuilds::holdsRelease(dir / "upper", 50'000));
    EXPECT_TRUE(ProjectBuilds::holdsRelease(dir / "outs", 50'000));
    EXPECT_FALSE(ProjectBuilds::holdsRelease(dir / "plain", 50'000));
    // The folder holds two entries, "x" and "x/a.txt", which is over the limit of 1. The answer is
    // then true, so a folder that was not fully searched counts as holding a release.
    EXPECT_TRUE(ProjectBuilds::holdsRelease(dir / "plain", 1));  // too large to look through
    EXPECT_FALSE(ProjectBuilds::holdsRelease(dir / "missing", 50'000));

    // An empty subfolder and a .DS_Store are leftovers and need no entry in the list. A folder
    // with nothing in it gives false below, so true means that something was found and all of it
    // may go.
    EXPECT_TRUE(ProjectBuilds::holdsOnly(dir / "leftover", {}));
    EXPECT_FALSE(ProjectBuilds::holdsOnly(dir / "empty", {}));
    EXPECT_FALSE(ProjectBuilds::holdsOnly(dir / "plain", {}));
    // The extra names are paths relative to the folder asked about, not bare file names.
    EXPECT_TRUE(ProjectBuilds::holdsOnly(dir / "plain", {"x/a.txt"}));
    // Empty subfolders pass as leftovers in small numbers, so the false result comes from there
    // being 201 of them.
    run("mkdir -p '" + dir / "many" + "' && cd '" + dir / "many" + "' && for i in $(seq 1 201); do mkdir d$i; done");
    EXPECT_FALSE(ProjectBuilds::holdsOnly(dir / "many", {}));
    // The target of the link passes on its own, so the refusal is due to the link.
    run("ln -s '" + dir / "leftover" + "' '" + dir / "link" + "'");
    EXPECT_FALSE(ProjectBuilds::holdsOnly(dir / "link", {}));
}

TEST(ProjectBuilds, ClassifySortsNewEntries) {
    TempDir dir;
    dir.write(".claude/launch.json", "{}");
    dir.write("package.json", "{}");
    dir.write("dist/app.ipa", "");
    dir.write("notes.txt", "");
    run("mkdir -p '" + dir / "node_modules/x" + "' '" + dir / "empty/sub" + "'");
    dir.write("node_modules/x/index.js", "");
    // The entries have the form git prints for untracked files: folders end in a slash and unusual
    // names are in quotes.
    auto sorted = ProjectBuilds::classify(
        {".claude/", "dist/", "notes.txt", "node_modules/", "empty/", ".DS_Store", "\"odd name\""}, dir.path());
    // The folder ".claude/" is replaced by the file in it, while other folders stay one entry. The
    // quoted name is kept as it came and counts as work.
    EXPECT_EQ(sorted.work, (std::vector<std::string>{".claude/launch.json", "notes.txt", "\"odd name\""}));
    // The .ipa inside decides: "dist/" beside a package.json would otherwise be bundled output,
    // but a release goes before a build.
    EXPECT_EQ(sorted.releases, std::vector<std::string>{"dist/"});
    EXPECT_EQ(sorted.builds, std::vector<std::string>{"node_modules/"});
    // "empty/" holds only another empty folder. No .DS_Store was made on disk here, so its name
    // alone settles it.
    EXPECT_EQ(sorted.junk, (std::vector<std::string>{"empty/", ".DS_Store"}));
}

TEST(ProjectBuilds, FindTakesWhatGitIgnoresInWalkOrderAndNeverALink) {
    Repo repo;
    repo.write("target/debug/a.o");
    repo.write("app/Cargo.toml");
    repo.write("app/target/b.o");
    repo.write(".cache/.next/x");  // hidden folders are judged but never entered
    repo.write("web/package.json", "{}");
    repo.write("elsewhere/real/index.js");
    run("ln -s '" + repo / "elsewhere/real" + "' '" + repo / "web/node_modules" + "'");
    auto paths = [](const std::vector<ProjectBuilds::Found>& found) {
        std::vector<std::string> out;
        for (const auto& f : found) out.push_back(f.path);
        return out;
    };
    auto found = ProjectBuilds::find(repo.root, 4);
    // "app" is walked before "target", which puts the nested folder first. The linked node_modules
    // is absent although a package.json lies beside it.
    EXPECT_EQ(paths(found), (std::vector<std::string>{repo / "app/target", repo / "target"}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, "Rust build");
    // With a depth of 1 only the folder directly in the root is reached; app/target lies one level
    // deeper.
    EXPECT_EQ(paths(ProjectBuilds::find(repo.root, 1)), std::vector<std::string>{repo / "target"});

    // The -f is needed because git ignores the file. Once a file in app/target is tracked, the
    // folder no longer qualifies, though the ignore rule still matches it.
    repo.git("add -f app/target/b.o && git commit -q -m 'keep a build file'");
    EXPECT_EQ(paths(ProjectBuilds::find(repo.root, 4)), std::vector<std::string>{repo / "target"});
}

TEST(ProjectBuilds, OutsideAnyRepositoryBuildOutputCountsAsIgnoredAndTheCacheAnswersUntilSomethingChanges) {
    TempDir dir;
    dir.write("plain/package.json", "{}");
    dir.write("plain/dist/a.js", "");
    // No .gitignore names "dist" here; without a repository the kind found is enough.
    EXPECT_EQ(ProjectBuilds::find(dir / "plain", 4),
              (std::vector<ProjectBuilds::Found>{{dir / "plain/dist", "bundled output"}}));

    Repo repo;
    repo.write("target/a.o");
    // Other tests in the same process may have used this cache already, hence the reading taken
    // before the calls.
    auto& cache = ProjectBuilds::UntrackedCache::shared();
    long before = cache.asked();
    ProjectBuilds::find(repo.root, 4);
    ProjectBuilds::find(repo.root, 4);
    // Two searches raise the counter by one, so the second was answered from the cache.
    EXPECT_EQ(cache.asked(), before + 1);
    // The content stays the same and only the time moves, a full minute ahead, so the change shows
    // even where file times are coarse. That alone must lead to a new question to git.
    run("sleep 0.01; touch -d '+1 minute' '" + repo / ".gitignore" + "'");
    ProjectBuilds::find(repo.root, 4);
    EXPECT_EQ(cache.asked(), before + 2);
}

TEST(ProjectBuilds, InUseByAWorkingFolderInsideButNotASiblingWithTheSamePrefix) {
    TempDir dir;
    run("mkdir -p '" + dir / "p/app/sub" + "' '" + dir / "p/app2" + "'");
    std::string app = real(dir / "p/app");
    EXPECT_TRUE(ProjectBuilds::inUse(app, std::vector<std::string>{app}, std::vector<EditorFolders::Open>{}));
    EXPECT_TRUE(ProjectBuilds::inUse(app, std::vector<std::string>{app + "/sub"}, std::vector<EditorFolders::Open>{}));
    // "app2" starts with the same letters as "app", so the comparison has to stop at a path
    // separator.
    EXPECT_FALSE(ProjectBuilds::inUse(app, std::vector<std::string>{app + "2"}, std::vector<EditorFolders::Open>{}));
    // An editor with the folder open is enough without any process working inside.
    EXPECT_TRUE(
        ProjectBuilds::inUse(app, std::vector<std::string>{}, std::vector<EditorFolders::Open>{{"Cursor", app}}));
}

TEST(ProjectBuilds, ClearDeletesOnlyWhenEveryProofHoldsAndNamesTheProjectOtherwise) {
    // Only the first setup may end in a deletion; each of the others breaks one condition and must
    // leave the target in place.
    enum class Setup { folder, link, file, childInside, editorOpen };
    for (auto setup : {Setup::folder, Setup::link, Setup::file, Setup::childInside, Setup::editorOpen}) {
        SCOPED_TRACE(static_cast<int>(setup));
        Repo repo;
        repo.write("elsewhere/keep.txt", "mine");
        // Declared outside the branches so that the process is still there when clear is called,
        // and after repo so that it is destroyed first.
        std::optional<ChildProcess> child;
        switch (setup) {
            // The ignore pattern "target/" matches folders only, so git ignores neither this link
            // nor the plain file of the next case.
            case Setup::link: run("ln -s '" + repo / "elsewhere" + "' '" + repo / "target" + "'"); break;
            case Setup::file: repo.write("target", "a file"); break;
            default: repo.write("target/debug/big.o"); break;
        }
        std::string sleepPath = real("/bin/sleep");
        if (setup == Setup::childInside) {
            // The process works in "elsewhere", not in the build folder: use anywhere in the
            // project protects its builds.
            child.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                                   "cd '" + repo / "elsewhere" + "' && exec " + sleepPath + " 60"});
            waitUntilRunning(*child, sleepPath);
        }
        if (setup == Setup::editorOpen) {
            // An editor of the VS Code family with a window on the project.
            std::string editor = repo.dir / "bin/code";
            // The running program is a copy of sleep named "code", so its exe link ends in an
            // editor's name.
            run("mkdir -p '" + repo.dir / "bin" + "' && cp '" + sleepPath + "' '" + editor + "'");
            std::string storage = repo.dir / "cfg/Code/User/workspaceStorage/w1";
            repo.dir.write("cfg/Code/User/workspaceStorage/w1/state.vscdb", "");
            repo.dir.write("cfg/Code/User/workspaceStorage/w1/workspace.json",
                           R"({"folder":"file://)" + repo.root + R"("})");
            // Descriptor 3 stays open across exec, so the editor process holds state.vscdb open.
            // The workspace.json beside that file names the project folder.
            child.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                                   "exec 3<'" + storage + "/state.vscdb'; exec '" + editor + "' 60"});
            waitUntilRunning(*child, editor);
        }
        BuildFolder folder{repo / "target", "proj", repo.root, "Rust build", 1.5, 3, std::nullopt, std::nullopt};
        auto cleared = ProjectBuilds::clear({folder}, nullptr);
        if (setup == Setup::folder) {
            // The project folder's time moved with the delete: noted as Tolvar's own change.
            ASSERT_EQ(cleared.touched.size(), 1u);
            EXPECT_EQ(cleared.touched[0].first.path, repo.root);
            EXPECT_NE(cleared.touched[0].first, cleared.touched[0].second);
            // The times in this list can't be predicted, so it is checked first and emptied before
            // the whole result is compared.
            cleared.touched.clear();
            // The 1.5 is the size listed in the BuildFolder; the file really deleted holds one
            // byte.
            EXPECT_EQ(cleared, (ProjectBuilds::Cleared{1.5, {}, {repo / "target"}, {}}));
            EXPECT_FALSE(exists(repo / "target"));
        } else {
            // Each folder left is named with why.
            const std::string why = setup == Setup::link || setup == Setup::file
                                        ? "it is no longer build output that git ignores"
                                        : "its project is in use";
            EXPECT_EQ(cleared, (ProjectBuilds::Cleared{0, {"proj"}, {}, {{repo / "target", why}}}));
            EXPECT_TRUE(exists(repo / "target"));
        }
        // In the link setup this shows that the deletion did not follow the link into the
        // project's own files.
        EXPECT_EQ(slurp(repo / "elsewhere/keep.txt"), "mine");
    }
}

TEST(ProjectBuilds, ClearSkipsWhatNoLongerQualifiesAndHandsSpareOnesOn) {
    Repo repo;
    repo.write("target/a.o");
    repo.write("cmake-build-debug/x.o");  // no CMakeLists.txt beside it
    repo.write("other/target/y.o");
    // The first folder has no evidence beside it. The second has none either, and it lies outside
    // the project path given for it. The third would qualify but is marked spare, so it goes to
    // the handler.
    std::vector<BuildFolder> folders{
        {repo / "cmake-build-debug", "proj", repo.root, "CMake build (CLion)", 1, 3, std::nullopt, std::nullopt},
        {repo / "other/target", "proj", repo / "elsewhere", "Rust build", 1, 3, std::nullopt, std::nullopt},
        {repo / "target", "proj", repo.root, "Rust build", 2, 3, std::nullopt, true},
    };
    std::vector<BuildFolder> handed;
    // Stands in for the real cleaner: it records what it was given, deletes nothing and returns a
    // result that is easy to recognise.
    auto spare = [&](const std::vector<BuildFolder>& given, Date) {
        handed = given;
        return ProjectBuilds::Cleared{0.5, {"spare-one"}};
    };
    auto cleared = ProjectBuilds::clear(folders, spare, {}, {});
    const std::string notBuild = "it is no longer build output that git ignores";
    // The handler's result comes first and the folders refused here follow. A project is named
    // once for each refused folder, so "proj" appears twice.
    EXPECT_EQ(cleared,
              (ProjectBuilds::Cleared{0.5,
                                      {"spare-one", "proj", "proj"},
                                      {},
                                      {{repo / "cmake-build-debug", notBuild}, {repo / "other/target", notBuild}}}));
    EXPECT_EQ(handed, std::vector<BuildFolder>{folders[2]});
    EXPECT_TRUE(exists(repo / "cmake-build-debug"));
    EXPECT_TRUE(exists(repo / "other/target"));
    // Still there because clear leaves spare folders to the handler, and this one deletes nothing.
    EXPECT_TRUE(exists(repo / "target"));
}

TEST(ProjectBuilds, FinishedProjectsWaitTwoDaysInWorktreesAndFourteenElsewhere) {
    TempDir dir;
    run("mkdir -p '" + dir / "x/worktrees/a" + "' '" + dir / "proj" + "'");
    Date now{1'800'000'000};
    auto session = [](std::string folder, Date at) {
        AgentSession s;
        s.folder = std::move(folder);
        s.lastActive = at;
        return s;
    };
    // Only the first qualifies: 2.5 days is over the two for a worktree, while 13 days is short of
    // the fourteen elsewhere. The folder "gone" was never made, and a relative path is left out
    // however old its session is.
    auto finished = ProjectBuilds::finishedProjects(
        {session(dir / "x/worktrees/a", now - 2.5 * 86'400), session(dir / "proj", now - 13 * 86'400),
         session(dir / "gone", now - 40 * 86'400), session("relative", now - 99 * 86'400)},
        now);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].path, dir / "x/worktrees/a");
    EXPECT_DOUBLE_EQ(finished[0].idleDays, 2.5);
}

TEST(ProjectBuilds, ABuildFolderRoundTripsAndNeedsItsSixKeys) {
    BuildFolder f{"/p/target", "p", "/p", "Rust build", 1.25, 3, std::nullopt, std::nullopt};
    // Without a privateGB the full size counts as freed; once it is set to 0.5 below, that figure
    // is used instead.
    EXPECT_DOUBLE_EQ(f.freesGB(), 1.25);
    auto text = encode(f);
    ASSERT_TRUE(text);
    // An unset optional is left out of the text, not written as null.
    EXPECT_EQ(text->find("privateGB"), std::string::npos);
    EXPECT_EQ(decode<BuildFolder>(*text), f);
    f.privateGB = 0.5;
    f.spare = true;
    EXPECT_EQ(decode<BuildFolder>(*encode(f)), f);
    EXPECT_DOUBLE_EQ(f.freesGB(), 0.5);
    // The text was made before the optionals were set, so it holds just the required keys. Losing
    // one makes the decoding fail instead of filling in a default.
    auto j = parseJSON(*text);
    j->erase("idleDays");
    EXPECT_FALSE(decodeJSON<BuildFolder>(*j));
}
