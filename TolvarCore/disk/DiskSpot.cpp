/*
 * Holds the table of folders known to grow large on macOS and Linux, the advice on trimming them,
 * and a measurement of those that exist. The table drives the rest: a row's path gives the place
 * to measure and the key for its advice, and its kind decides which further facts measure() reads.
 * DiskScan walks the same table through its cache for the report, while measure() sizes the
 * folders anew and adds last use, old entries and broken downloads.
 */
#include "disk/DiskSpot.hpp"

#include <algorithm>
#include <map>

#include "cleanup/ModelCaches.hpp"
#include "disk/DiskExtras.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/SharedHelpers.hpp"
#include "platform/DirectoryWalker.hpp"

namespace tolvar {

using K = DiskSpot::Kind;

// DiskScan stores these texts as a spot's kind, so a change here also changes what the report
// says.
TOLVAR_ENUM_TEXTS(DiskSpot::Kind, {K::rebuildable, "rebuildable"}, {K::deviceSupport, "deviceSupport"},
                  {K::simulators, "simulators"}, {K::models, "models"}, {K::archives, "archives"},
                  {K::browsers, "browsers"}, {K::packages, "packages"}, {K::appData, "appData"},
                  {K::oldBuilds, "oldBuilds"})

namespace DiskSpots {

// The Mac's and Linux's places for the same thing are separate rows of one name; callers skip rows
// whose folder doesn't exist, so one table serves both systems. The path is also a key:
// trimCommand() finds its hint by it and brokenLines() looks for a word in it, so a changed path
// must be changed there too.
const std::vector<Row>& standard() {
    // Built once and never changed, so callers may hold pointers to its rows. Spots of equal size
    // keep this order after sorting.
    static const std::vector<Row> rows{
        {"Xcode build files", "~/Library/Developer/Xcode/DerivedData", K::rebuildable},
        {"Simulator caches", "~/Library/Developer/CoreSimulator/Caches", K::rebuildable},
        {"Homebrew downloads", "~/Library/Caches/Homebrew", K::rebuildable},
        {"Homebrew downloads", "~/.cache/Homebrew", K::rebuildable},
        {"pip cache", "~/Library/Caches/pip", K::rebuildable},
        {"pip cache", "~/.cache/pip", K::rebuildable},
        {"npm cache", "~/.npm/_cacache", K::rebuildable},
        {"Yarn cache", "~/Library/Caches/Yarn", K::rebuildable},
        {"Yarn cache", "~/.cache/yarn", K::rebuildable},
        {"CocoaPods cache", "~/Library/Caches/CocoaPods", K::rebuildable},
        {"CocoaPods cache", "~/.cache/CocoaPods", K::rebuildable},
        {"Bun cache", "~/.bun/install/cache", K::rebuildable},
        {"Swift packages cache", "~/Library/Caches/org.swift.swiftpm", K::rebuildable},
        {"Swift packages cache", "~/.cache/org.swift.swiftpm", K::rebuildable},
        {"React Native cache", "~/Library/Caches/ReactNative", K::rebuildable},
        {"React Native cache", "~/.cache/ReactNative", K::rebuildable},
        {"node-gyp headers", "~/Library/Caches/node-gyp", K::rebuildable},
        {"node-gyp headers", "~/.cache/node-gyp", K::rebuildable},
        {"Gradle cache", "~/.gradle/caches", K::rebuildable},
        {"Xcode archives", "~/Library/Developer/Xcode/Archives", K::archives},
        {"Browsers for tests (Playwright)", "~/Library/Caches/ms-playwright", K::browsers},
        {"Browsers for tests (Playwright)", "~/.cache/ms-playwright", K::browsers},
        {"iPhone support files", "~/Library/Developer/Xcode/iOS DeviceSupport", K::deviceSupport},
        {"Simulators", "~/Library/Developer/CoreSimulator/Devices", K::simulators},
        {"AI models (Hugging Face)", "~/.cache/huggingface", K::models},
        {"AI models (Ollama)", "~/.ollama/models", K::models},
        {"Android emulators", "~/.android/avd", K::simulators},
        {"Android system images", "~/Library/Android/sdk/system-images", K::simulators},
        {"Android system images", "~/Android/Sdk/system-images", K::simulators},
        {"Maven packages", "~/.m2/repository", K::packages},
        {"Gradle wrappers", "~/.gradle/wrapper", K::packages},
        {"Rust packages (Cargo)", "~/.cargo/registry", K::packages},
        {"Go modules", "~/go/pkg/mod", K::packages},
        {"Go build cache", "~/Library/Caches/go-build", K::packages},
        {"Go build cache", "~/.cache/go-build", K::packages},
        {"Python packages (uv)", "~/.cache/uv", K::packages},
        {"Python packages (Poetry)", "~/Library/Caches/pypoetry", K::packages},
        {"Python packages (Poetry)", "~/.cache/pypoetry", K::packages},
        {"Python packages (conda)", "~/miniconda3/pkgs", K::packages},
        {"Python packages (Anaconda)", "~/anaconda3/pkgs", K::packages},
        {"pnpm store", "~/Library/pnpm/store", K::packages},
        {"pnpm store", "~/.local/share/pnpm/store", K::packages},
        {".NET packages (NuGet)", "~/.nuget/packages", K::packages},
        {"Dart and Flutter packages", "~/.pub-cache", K::packages},
        {"Ruby gems cache", "~/.gem", K::packages},
        {"JetBrains IDE caches", "~/Library/Caches/JetBrains", K::packages},
        {"JetBrains IDE caches", "~/.cache/JetBrains", K::packages},
        {"Claude app's Linux VM", "~/Library/Application Support/Claude/vm_bundles", K::appData},
        {"Claude app's Linux VM", "~/.config/Claude/vm_bundles", K::appData},
        {"Claude app's Linux VM", "~/.local/share/Claude/vm_bundles", K::appData},
        {"Claude app's simulator builds", "~/Library/Application Support/Claude/simulator-builds", K::oldBuilds},
        {"Claude app's simulator builds", "~/.config/Claude/simulator-builds", K::oldBuilds},
        {"Claude app's simulator builds", "~/.local/share/Claude/simulator-builds", K::oldBuilds},
        {"DotSlash tools", "~/Library/Caches/dotslash", K::packages},
        {"DotSlash tools", "~/.cache/dotslash", K::packages},
        // Big spots of Linux that the Mac has no place for.
        {"Containers and images (Podman)", "~/.local/share/containers", K::appData},
        {"Flatpak apps' data", "~/.var/app", K::appData},
    };
    return rows;
}

// Matches the table's path letter for letter, with its "~"; an expanded path such as
// /home/me/.cache/uv finds nothing and gets the general sentence at the end. Each row of kind
// `packages` has a hint here, and so do the Podman and Flatpak rows; a new row falls back to the
// general sentence until it gets its own.
std::string trimCommand(const std::string& path) {
    static const std::map<std::string, std::string> hints{
        {"~/.m2/repository",
         "Delete folders under ~/.m2/repository for libraries you no longer build with; Maven downloads what it needs "
         "again."},
        {"~/.gradle/wrapper", "Each folder under dists/ is one Gradle version; delete versions no project uses."},
        {"~/.cargo/registry",
         "`cargo cache --autoclean` (from cargo-cache) trims it; deleting registry/cache is safe too."},
        {"~/go/pkg/mod", "`go clean -modcache` clears it (its files are read-only, so the file manager can't)."},
        {"~/Library/Caches/go-build", "`go clean -cache` clears it."},
        {"~/.cache/go-build", "`go clean -cache` clears it."},
        {"~/.cache/uv", "`uv cache prune` removes what no environment uses."},
        {"~/Library/Caches/pypoetry", "`poetry cache clear --all pypi` clears it."},
        {"~/.cache/pypoetry", "`poetry cache clear --all pypi` clears it."},
        {"~/miniconda3/pkgs", "`conda clean --all` removes unused packages."},
        {"~/anaconda3/pkgs", "`conda clean --all` removes unused packages."},
        {"~/Library/pnpm/store", "`pnpm store prune` removes packages no project uses."},
        {"~/.local/share/pnpm/store", "`pnpm store prune` removes packages no project uses."},
        {"~/.nuget/packages", "`dotnet nuget locals all --clear` clears it."},
        {"~/.pub-cache", "`dart pub cache clean` (or `flutter pub cache clean`) clears it."},
        {"~/.gem", "`gem cleanup` removes old gem versions."},
        {"~/Library/Caches/JetBrains",
         "In the IDE: File \u2192 Invalidate Caches, or delete folders for IDE versions you no longer use."},
        {"~/.cache/JetBrains",
         "In the IDE: File \u2192 Invalidate Caches, or delete folders for IDE versions you no longer use."},
        {"~/Library/Caches/dotslash",
         "DotSlash trims it itself and downloads a tool again when it's run. Its files are read-only, so the file "
         "manager can't delete them: `chmod -R u+w ~/Library/Caches/dotslash` first."},
        {"~/.cache/dotslash",
         "DotSlash trims it itself and downloads a tool again when it's run. Its files are read-only, so the file "
         "manager can't delete them: `chmod -R u+w ~/.cache/dotslash` first."},
        {"~/.local/share/containers", "`podman system prune` removes stopped containers and images no container uses."},
        {"~/.var/app",
         "Each folder is one Flatpak app's data: `flatpak uninstall --delete-data` removes an app with its folder."},
    };
    auto it = hints.find(path);
    return it != hints.end() ? it->second : "Its own tool's clean command trims it.";
}

namespace {

// GB in the folder's immediate entries whose modification lies more than oldBuildDays back.
double oldEntriesGB(const std::string& folder, Date now) {
    // Names are gathered first and measured after, so the listing is finished before the entries
    // are walked one by one.
    std::vector<std::string> names;
    DirectoryWalker walker;
    // A folder that can't be listed counts as holding nothing old.
    if (!walker.list(folder, [&](int, const DirectoryWalker::Entry& e) { names.emplace_back(e.name); })) return 0;
    double gb = 0;
    for (const auto& name : names) {
        auto path = folder + "/" + name;
        // An entry without a readable modification time is taken as changed now, so its age is 0
        // and it isn't counted as old.
        auto modified = lastModified(path).value_or(now);
        // Ages are in seconds, hence the 86,400 for each day; an entry exactly at the limit is not
        // old yet.
        if (now - modified > oldBuildDays * 86400) gb += FolderSize::measure(path).allocatedGB();
    }
    return gb;
}

// One line per broken download of a model store; none when nothing is broken.
std::optional<std::vector<std::string>> brokenLines(std::string_view tablePath, const std::string& location) {
    std::vector<BrokenModel> models;
    // The store is told by a word in the table's path and not in the expanded location, so a home
    // folder that happens to contain the word can't mislead it. Hugging Face's models are looked
    // for in hub/ below the row's folder, while Ollama's row already names the models folder. A
    // path with neither word gives none.
    if (tablePath.find("huggingface") != std::string_view::npos)
        models = ModelCaches::brokenHuggingFace(location + "/hub");
    else if (tablePath.find("ollama") != std::string_view::npos)
        models = ModelCaches::brokenOllama(location);
    // nullopt and not an empty list: measure() keeps a spot whose `broken` has a value, so an
    // empty list would keep every small model store.
    if (models.empty()) return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& m : models) lines.push_back(ModelCaches::brokenLine(m));
    return lines;
}

}  // namespace

// Works in two passes: first the rows whose folder exists, then their sizes, asked for together.
// What else is read depends on the kind: last use for large models and app data, old entries for
// old builds, broken downloads for models.
std::vector<DiskSpot> measure(Date now) {
    struct Kept {
        const Row* row;
        std::string location;
    };
    std::vector<Kept> kept;
    for (const auto& row : standard()) {
        auto location = expand(row.path);
        // A modification time stands for the folder's existence; without one the row is left out.
        if (lastModified(location)) kept.push_back({&row, location});
    }
    // Same order as `kept`, so that sizes[i] belongs to kept[i].
    std::vector<std::string> locations;
    for (const auto& k : kept) locations.push_back(k.location);
    const auto sizes = measureEach(locations);
    std::vector<DiskSpot> spots;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& row = *kept[i].row;
        DiskSpot spot;
        spot.name = row.name;
        spot.path = row.path;
        spot.kind = row.kind;
        spot.gb = sizes[i].allocatedGB();
        spot.privateGB = sizes[i].privateGB();
        // Needs spot.gb from above: a model store of 0.4 GB gets no last use, which spares that
        // search for small folders.
        if ((row.kind == K::models || row.kind == K::appData) && spot.gb >= 1)
            spot.lastUsed = lastRead(kept[i].location, 5000);
        if (row.kind == K::oldBuilds) spot.oldGB = oldEntriesGB(kept[i].location, now);
        if (row.kind == K::models) spot.broken = brokenLines(row.path, kept[i].location);
        // A broken download keeps a small store on the list: 0.01 GB with a broken model stays,
        // 0.01 GB without one is dropped. This must follow the setting of `broken`.
        if (spot.gb >= 0.05 || spot.broken) spots.push_back(std::move(spot));
    }
    std::stable_sort(spots.begin(), spots.end(), [](const DiskSpot& a, const DiskSpot& b) { return a.gb > b.gb; });
    return spots;
}

}  // namespace DiskSpots
}  // namespace tolvar
