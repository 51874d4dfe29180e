/*
 * Finds installers in Downloads whose programs are already installed, and disk images from there
 * that are still mounted. Control runs from round into scan: a walk gathers candidates, taking
 * their contents from the cache or from look, and match then compares each one with the installed
 * programs. The mounted images are read before the walk, because a mounted file escapes the
 * quiet-day checks. The caller's InstallerCache is changed in place on the way. The look-ups in
 * System may be left empty, so scan tests them before calling.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "cleanup/Installers.hpp"
#include "foundation/Files.hpp"
#include "foundation/Runners.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/FileDates.hpp"
#include "platform/Folders.hpp"
#include "platform/ProgramLocator.hpp"

namespace tolvar::Installers {

// ---- installed programs ----------------------------------------------------------------------

namespace {

// The name must already end this way: the cut goes by length alone, which is why ".AppImage" also
// serves for names ending in ".appimage".
std::string withoutEnding(const std::string& name, std::string_view ending) {
    return name.substr(0, name.size() - ending.size());
}

// A folder unpacked from a program's archive: a "bin" folder or an executable file at its top.
bool holdsProgram(const std::string& folder) {
    for (const auto& entry : folders::list(folder)) {
        if (entry.name.starts_with(".")) continue;
        std::string path = joinPath(folder, entry.name);
        // A directory counts by the name "bin" alone, whatever it holds, and a file by being
        // executable. Nothing deeper is read, so the check costs one listing.
        if (entry.directory ? entry.name == "bin" : isExecutableFile(path)) return true;
    }
    return false;
}

}  // namespace

// The entries carry neither identifier nor version, so match can reach them by name only. They
// keep the order of the folders, and the same program may appear more than once.
std::vector<InstalledApp> installedApps(const std::vector<std::string>& appFolders) {
    std::vector<InstalledApp> found;
    auto add = [&](std::string name, const std::string& path) {
        if (!name.empty()) found.push_back(InstalledApp{std::move(name), std::nullopt, std::nullopt, path});
    };
    for (const auto& folder : appFolders) {
        // Everything in /opt is a program's own folder by convention.
        bool everyFolder = lastComponent(folder) == "opt";
        for (const auto& entry : folders::list(folder)) {
            const std::string& name = entry.name;
            if (name.starts_with(".")) continue;
            // The endings are tested before the directory flag, so a folder named "Foo.app"
            // becomes "Foo" without having to pass holdsProgram.
            std::string path = joinPath(folder, name);
            if (name.ends_with(".app"))
                add(withoutEnding(name, ".app"), path);
            else if (name.ends_with(".desktop"))
                add(withoutEnding(name, ".desktop"), path);
            else if (name.ends_with(".AppImage") || name.ends_with(".appimage"))
                add(withoutEnding(name, ".AppImage"), path);
            else if (entry.directory) {
                if (everyFolder || holdsProgram(path)) add(name, path);
            } else if (name.find('.') == std::string::npos && isExecutableFile(path)) {
                // A plain file needs a name without a dot: an executable "foo" is listed, "foo.sh"
                // is not.
                add(name, path);
            }
        }
    }
    return found;
}

// ---- looking inside ----------------------------------------------------------------------------

namespace {

// dpkg-deb's answer is two short lines; a package that says more is not read further.
constexpr std::size_t fieldsLimit = 64 * 1024;
constexpr double lookSeconds = 20;

}  // namespace

// Every failure gives an empty list, not an error. match then finds no identifier and falls back
// to the file's name.
std::vector<InstallerApp> look(const std::string& file, InstallerKind kind) {
    if (kind != InstallerKind::deb) return {};
    auto program = ProgramLocator::locate("dpkg-deb", {"/usr/bin/dpkg-deb"});
    if (!program) return {};
    // The package is handed over open, so that reading it leaves its access time (the person's
    // last use of it) as it was.
    int fd = openUnseen(file);
    if (fd < 0) return {};
    // The "-" makes dpkg-deb read the package from its standard input. Two fields are asked for
    // because dpkg-deb prints the bare value when given just one, and debianFields needs the "Key:
    // value" form.
    auto result = runBounded(*program, {"--field", "-", "Package", "Version"}, lookSeconds, fieldsLimit, fd);
    ::close(fd);
    if (!result || result->status != 0) return {};
    auto app = debianFields(result->out);
    if (!app) return {};
    return {*app};
}

// ---- the scan ----------------------------------------------------------------------------------

namespace {

// What the walk learns about one file, kept until the whole folder is read, so that the installed
// programs are gathered only if there is something to compare.
struct Candidate {
    std::string path;
    InstallerKind kind;
    std::int64_t bytes = 0;
    std::vector<InstallerApp> apps;
    bool mounted = false;
};

// Falls back to the path as given when it cannot be resolved, so an image whose file is gone can
// still be compared.
std::string resolved(const std::string& path) { return folders::realPath(path).value_or(path); }

// The slash after the prefix is required: "/a/Down" does not contain "/a/Downloads/x", and a
// folder is not inside itself.
bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Where the desktop mounts what a person opens: the twin of "/Volumes/".
bool mountPlace(const std::string& point) { return point.starts_with("/media/") || point.starts_with("/run/media/"); }

// The day ends exactly at the limit: for a time of 1,000 seconds, 87,399 is still recent and
// 87,400 is not. A time in the future counts as recent.
bool recent(Date now, Date since) { return now.seconds < since.seconds + quietSeconds; }

}  // namespace

InstallerReport scan(const std::string& downloadsFolder, const std::vector<std::string>& folders, InstallerCache& cache,
                     const System& system, Date now) {
    auto started = std::chrono::steady_clock::now();
    InstallerReport report;
    report.at = now;

    std::vector<MountedImage> images = system.mountedImages ? system.mountedImages() : std::vector<MountedImage>{};
    std::set<std::string> mountedSet;
    // Both sides of the later comparison are resolved, so an image attached through a symbolic
    // link is still recognised.
    for (const auto& image : images) mountedSet.insert(resolved(image.image));

    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    DirectoryWalker walker;
    bool listed = walker.list(downloadsFolder, [&](int folderFd, const DirectoryWalker::Entry& entry) {
        std::string name(entry.name);
        if (name.starts_with(".")) return;
        auto kind = installerKindOfName(name);
        if (!kind) return;
        auto dates = fileDatesAt(folderFd, name.c_str());
        if (!dates || !dates->regular) return;
        std::string path = joinPath(downloadsFolder, name);
        Date modified{dates->modified};
        bool mounted = !mountedSet.empty() && mountedSet.count(resolved(path)) > 0;
        // Noted before the quiet-day check, or the clean-up after the walk would drop the cache
        // entry of a file that is merely too new.
        seen.insert(path);
        if (!mounted) {
            Date added{std::max(dates->created.value_or(-1e12), dates->modified)};
            if (recent(now, added)) return;
        }
        // The space taken on disk is preferred to the length, as that is what removing the file
        // gives back; the length stands in when it is unknown.
        Candidate c{path, *kind, dates->allocated.value_or(dates->length), {}, mounted};
        // The length and modification date go along with the path, so a file replaced under the
        // same name can be told from the one looked at before.
        if (const auto* entryFound = cache.reusable(path, dates->length, modified)) {
            c.apps = entryFound->apps;
        } else {
            c.apps = look(path, *kind);
            ++report.opened;
            cache.entries[path] = InstallerCache::Entry{dates->length, InstallerCache::stored(modified), c.apps};
        }
        candidates.push_back(std::move(c));
    });
    // The folder's own order is a hash order: by name, so that equal sizes always list alike.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
    if (!listed) {
        // A Downloads folder that is not there is simply empty; one that cannot be read is said.
        report.downloadsReadable = !fileExists(downloadsFolder);
    } else {
        // Runs only after a successful listing. After a failed one, seen is incomplete and would
        // wipe entries for files that still exist.
        std::erase_if(cache.entries, [&](const auto& entry) { return !seen.count(entry.first); });
    }

    std::optional<std::vector<InstalledApp>> installedList;
    // Builds the list at the first call and returns the same one afterwards. With no candidates
    // and no image to match, the folders and flatpak are not asked at all.
    auto installed = [&]() -> const std::vector<InstalledApp>& {
        if (!installedList) {
            installedList = installedApps(folders);
            if (system.flatpaks)
                for (auto& app : system.flatpaks()) installedList->push_back(std::move(app));
        }
        return *installedList;
    };

    if (!candidates.empty()) {
        // A copy, so that the package entries added below stay out of the list used for mounted
        // images.
        std::vector<InstalledApp> withPackages = installed();
        std::vector<std::string> names;
        for (const auto& c : candidates)
            for (const auto& app : c.apps)
                if (app.bundleID && app.bundleID->starts_with("deb:")) {
                    // Cuts the four characters of "deb:", leaving the bare name for the package
                    // query. Repeated names are dropped, and one query covers all the candidates.
                    std::string name = app.bundleID->substr(4);
                    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
                }
        if (!names.empty() && system.packages)
            for (const auto& [name, version] : system.packages(names))
                withPackages.push_back(InstalledApp{name, "deb:" + name, version, ""});

        // Dereferences both versions and the identifier without a test. This relies on match
        // calling it only after an identifier has matched and when both versions are known.
        NotOlder notOlder = [&](const InstallerApp& in, const InstalledApp& have) {
            if (in.bundleID->starts_with("deb:") && system.debianNotOlder)
                return system.debianNotOlder(*have.version, *in.version);
            return compareNumeric(*have.version, *in.version) >= 0;
        };
        for (const auto& c : candidates) {
            auto found = match(c.apps, lastComponent(c.path), withPackages, notOlder);
            if (!found) continue;
            // A mounted image skips this test as it skipped the one in the walk, and is reported
            // with its mounted flag set.
            if (!c.mounted && system.lastUsed) {
                auto used = system.lastUsed(c.path);
                if (used && recent(now, *used)) continue;
            }
            report.installers.push_back(
                Installer{c.path, c.kind, c.bytes, found->second.name, found->second.path, found->first, c.mounted});
        }
        // The sort must be stable to keep the path order among equal sizes.
        std::stable_sort(report.installers.begin(), report.installers.end(),
                         [](const Installer& a, const Installer& b) { return a.bytes > b.bytes; });
    }

    // Images attached from Downloads and still mounted where the desktop mounts them.
    std::string downloadsResolved = resolved(downloadsFolder);
    for (const auto& image : images) {
        if (!inside(resolved(image.image), downloadsResolved)) continue;
        for (const auto& mount : image.mounts) {
            if (!mountPlace(mount.point)) continue;
            // The empty list of programs sends match straight to its comparison by name, since the
            // image is not looked into. An image mounted at several places gives one entry for
            // each.
            auto found = match({}, lastComponent(image.image), installed());
            if (found) report.mounted.push_back(MountedInstaller{mount.point, image.image, found->second.name});
        }
    }

    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

std::optional<InstallerReport> round(Config::TidyMode mode, const std::string& downloadsFolder,
                                     const std::vector<std::string>& folders, InstallerCache& cache,
                                     const System& system, Date now) {
    // Leaves before scan, so the cache stays untouched too. The other modes make no difference
    // here.
    if (mode == Config::TidyMode::off) return std::nullopt;
    return scan(downloadsFolder, folders, cache, system, now);
}

}  // namespace tolvar::Installers
