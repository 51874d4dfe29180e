/*
 * Judges whether a folder is rebuildable output from its name and from evidence on disk, and sorts
 * a worktree's untracked entries by that answer. A name leads to its rules in a table, and each
 * rule's proof is tested against the surrounding folder until one holds. The sorter adds two tree
 * checks: one finds trees that hold nothing of substance, the other keeps release artefacts apart
 * from plain builds. Both tables are built on first use and then shared read-only. What cannot be
 * proved to be junk or build output counts as work.
 */
#include "cleanup/ProjectBuilds.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "cleanup/TreeEntries.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::ProjectBuilds {

namespace {

// The rule table copies these lists on the first call of rules(), so that call must not come from
// another file's static initialiser, which may run before they are constructed.
const std::vector<std::string> gradleFiles{"build.gradle", "build.gradle.kts", "settings.gradle",
                                           "settings.gradle.kts"};
const std::vector<std::string> dotnetProjects{"*.csproj", "*.fsproj", "*.vbproj"};

// `parent` is the folder that contains the candidate, not the candidate itself; only Inside joins
// the two. The last branch serves None and accepts on the name alone, so a new Proof alternative
// without its own branch would be accepted without evidence.
bool holds(const Proof& proof, std::string_view name, const std::string& parent) {
    auto anyBeside = [](const std::string& folder, const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return hasEntry(folder, n); });
    };
    return std::visit(
        [&](const auto& p) -> bool {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, Next>) {
                return anyBeside(parent, p.names);
            } else if constexpr (std::is_same_v<P, Inside>) {
                return hasEntry(joinPath(parent, name), p.name);
            } else if constexpr (std::is_same_v<P, Parent>) {
                std::string last = lastComponent(parent);
                return std::find(p.names.begin(), p.names.end(), last) != p.names.end();
            } else if constexpr (std::is_same_v<P, Nested>) {
                // For "/p/vendor/bundle" the parent is "/p/vendor": its last component must be
                // "vendor", and the Gemfile is then looked for in "/p".
                return lastComponent(parent) == p.dir && anyBeside(parentFolder(parent), p.files);
            } else {
                return true;
            }
        },
        proof);
}

}  // namespace

const std::map<std::string, std::vector<Rule>, std::less<>>& rules() {
    static const std::map<std::string, std::vector<Rule>, std::less<>> table = [] {
        std::map<std::string, std::vector<Rule>, std::less<>> t;
        auto add = [&](const char* name, const char* kind, Proof proof) {
            // Appending keeps the order of the calls below, and kind() returns the first rule that
            // holds. A "target" with both Cargo.toml and pom.xml beside it is therefore a "Rust
            // build".
            t[name].push_back(Rule{kind, std::move(proof)});
        };
        add("node_modules", "installed packages", None{});
        add(".next", "Next.js build", None{});
        add(".nuxt", "Nuxt build", None{});
        add(".output", "Nuxt/Nitro output", Next{{"nuxt.config.ts", "nuxt.config.js", "nitro.config.ts"}});
        add(".svelte-kit", "SvelteKit build", None{});
        add(".angular", "Angular cache", None{});
        add(".parcel-cache", "Parcel cache", None{});
        add(".expo", "Expo cache", None{});
        add(".turbo", "Turborepo cache", None{});
        add("dist", "bundled output", Next{{"package.json"}});
        add("coverage", "test coverage report", Next{{"package.json"}});
        add("Pods", "CocoaPods packages", Next{{"Podfile"}});
        add("DerivedData", "Xcode build", None{});
        add(".build", "Swift build", Next{{"Package.swift"}});
        add("Carthage", "Carthage packages", Next{{"Cartfile"}});
        add("target", "Rust build", Next{{"Cargo.toml"}});
        add("target", "Maven build", Next{{"pom.xml"}});
        add("target", "Scala build", Next{{"build.sbt"}});
        // Stands before the Gradle rule, so "app/build" is reported as "build output" even when a
        // build.gradle lies in "app".
        add("build", "build output", Parent{{"ios", "android", "app"}});
        add("build", "Gradle build", Next{gradleFiles});
        add("build", "Flutter build", Next{{"pubspec.yaml"}});
        add("build", "CMake build", Inside{"CMakeCache.txt"});
        add(".gradle", "Gradle cache", None{});
        add(".kotlin", "Kotlin cache", Next{gradleFiles});
        add(".cxx", "Android native build", Next{gradleFiles});
        add(".bloop", "Scala build server cache", None{});
        add(".metals", "Scala editor cache", None{});
        add("bin", ".NET build", Next{dotnetProjects});
        add("obj", ".NET build", Next{dotnetProjects});
        add(".venv", "Python environment", Inside{"pyvenv.cfg"});
        add("venv", "Python environment", Inside{"pyvenv.cfg"});
        add("__pycache__", "Python bytecode", None{});
        add(".pytest_cache", "pytest cache", None{});
        add(".mypy_cache", "mypy cache", None{});
        add(".ruff_cache", "Ruff cache", None{});
        add(".tox", "tox environments", None{});
        add(".nox", "nox environments", None{});
        add(".dart_tool", "Dart tools cache", None{});
        add("_build", "Elixir build", Next{{"mix.exs"}});
        add("deps", "Elixir packages", Next{{"mix.exs"}});
        add(".stack-work", "Haskell Stack build", None{});
        add("dist-newstyle", "Haskell Cabal build", None{});
        add("zig-cache", "Zig cache", Next{{"build.zig"}});
        add(".zig-cache", "Zig cache", Next{{"build.zig"}});
        add("zig-out", "Zig output", Next{{"build.zig"}});
        add("bundle", "Ruby gems", Nested{"vendor", {"Gemfile"}});
        add("vendor", "PHP packages", Next{{"composer.lock"}});
        add(".terraform", "Terraform providers", None{});
        add("Library", "Unity cache", Next{{"ProjectSettings"}});
        add("Temp", "Unity temp", Next{{"ProjectSettings"}});
        add("Intermediate", "Unreal build", Next{{"*.uproject"}});
        add("Binaries", "Unreal build", Next{{"*.uproject"}});
        add("DerivedDataCache", "Unreal cache", Next{{"*.uproject"}});
        return t;
    }();
    return table;
}

const std::set<std::string, std::less<>>& skipNames() {
    static const std::set<std::string, std::less<>> names = [] {
        // These names are passed even though some of their rules ask for evidence. The loop adds
        // the names whose rules are all None; one rule with evidence keeps a name out, so "build"
        // and "bin" are still looked into.
        std::set<std::string, std::less<>> s{"target", "dist", ".build", "Pods", ".venv", "venv"};
        for (const auto& [name, list] : rules())
            if (std::all_of(list.begin(), list.end(),
                            [](const Rule& r) { return std::holds_alternative<None>(r.proof); }))
                s.insert(name);
        return s;
    }();
    return names;
}

// A match says only that kind() is worth asking: "build" passes here, yet may be an ordinary
// source folder.
bool isBuildName(std::string_view name) { return name.starts_with(clionPrefix) || rules().count(name) > 0; }

std::optional<std::string> kind(std::string_view name, const std::string& parent) {
    // A name with this prefix never reaches the table: "cmake-build-debug" needs a CMakeLists.txt
    // beside it, or it has no kind.
    if (name.starts_with(clionPrefix)) {
        if (hasEntry(parent, "CMakeLists.txt")) return std::string("CMake build (CLion)");
        return std::nullopt;
    }
    auto it = rules().find(name);
    if (it == rules().end()) return std::nullopt;
    for (const auto& rule : it->second)
        if (holds(rule.proof, name, parent)) return rule.kind;
    return std::nullopt;
}

bool hasEntry(const std::string& folder, std::string_view entry) {
    // "*.csproj" becomes "csproj" and is compared with the extension of each listed entry. The
    // callback cannot end the listing, so after a hit it merely skips the comparison.
    if (entry.starts_with("*.")) {
        std::string_view wanted = entry.substr(2);
        bool found = false;
        DirectoryWalker walker;
        walker.list(folder, [&](int, const DirectoryWalker::Entry& e) {
            if (!found && pathExtension(e.name) == wanted) found = true;
        });
        return found;
    }
    struct stat st {};
    // stat follows links and accepts an entry of any type: a folder such as "ProjectSettings"
    // counts, a link whose target is gone does not.
    return ::stat(joinPath(folder, entry).c_str(), &st) == 0;
}

bool holdsRelease(const std::string& path, long limit) {
    long count = 0;
    bool release = false;
    eachEntryBelow(path, [&](const TreeEntry& e) {
        // The count comes first, so with a limit of 50,000 the 50,001st entry gives true whatever
        // it is. An entry named "outputs" counts at any depth, file or folder.
        if (++count > limit || e.name == "outputs") {
            release = true;
            return TreeStep::stop;
        }
        // The release extensions are lower-case, so "App.APK" has to be lowered before it can
        // match.
        std::string ext = lowercased(pathExtension(e.name));
        if (std::find(releaseExtensions.begin(), releaseExtensions.end(), ext) != releaseExtensions.end()) {
            release = true;
            return TreeStep::stop;
        }
        return TreeStep::next;
    });
    return release;
}

bool holdsOnly(const std::string& path, const std::set<std::string>& allowed) {
    struct stat st {};
    // lstat looks at the path itself, so a link to a folder is refused here.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    long accepted = 0;
    bool only = true;
    bool opened = eachEntryBelow(path, [&](const TreeEntry& e) {
        // 200 entries may be accepted; a 201st makes the answer false, since the rest of the tree
        // would go unjudged.
        if (accepted >= 200) {
            only = false;
            return TreeStep::stop;
        }
        // Folders count as accepted, so a tree of nothing but empty folders passes. `allowed` is
        // matched against the relative path: "launch.json" does not cover "sub/launch.json".
        if (e.kind == DirectoryWalker::Kind::folder || e.name == ".DS_Store" || allowed.count(e.relative)) {
            ++accepted;
            return TreeStep::next;
        }
        only = false;
        return TreeStep::stop;
    });
    // An empty folder accepts nothing and so gives false, as does one that could not be opened.
    return opened && only && accepted > 0;
}

NewEntries classify(const std::vector<std::string>& entries, const std::string& worktree) {
    NewEntries sorted;
    for (const auto& e : entries) {
        // Git puts unusual names in quotes with escapes, so this text is not the name on disk. The
        // entry goes to work without a lookup.
        if (e.starts_with("\"")) {
            sorted.work.push_back(e);
            continue;
        }
        bool folder = e.ends_with("/");
        std::string name = folder ? e.substr(0, e.size() - 1) : e;
        std::string full = joinPath(worktree, name);
        std::string last = lastComponent(full);
        // The first call also passes when only folders or ".DS_Store" are there; the second rules
        // that out, which proves that launch.json exists. The file is then listed in place of its
        // folder.
        if (e == ".claude/" && holdsOnly(full, {"launch.json"}) && !holdsOnly(full, {})) {
            static const std::string launchFile = ".claude/launch.json";
            sorted.work.push_back(launchFile);
            continue;
        }
        if (last == ".DS_Store") {
            sorted.junk.push_back(e);
            continue;
        }
        if (folder && holdsOnly(full, {})) {
            sorted.junk.push_back(e);
            continue;
        }
        struct stat st {};
        // For "app/build/" the name is "build" and the evidence is sought in the worktree's "app".
        // The name test comes first because it needs no disk access; the release walk, the
        // costliest step, runs only for proven build output.
        if (folder && isBuildName(last) && kind(last, parentFolder(full)) && ::lstat(full.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            (holdsRelease(full, 50'000) ? sorted.releases : sorted.builds).push_back(e);
            continue;
        }
        sorted.work.push_back(e);
    }
    return sorted;
}

}  // namespace tolvar::ProjectBuilds
