#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/Installer.hpp"
#include "cleanup/InstallerCache.hpp"
#include "cleanup/InstallerReport.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"

namespace tolvar {
class Trash;
}

// Installers of programs that are already installed, lying in Downloads: the look that finds
// them, what it asks of the system, and the two things done with them (to the Trash, eject).
// A Debian package is matched exactly by its name and version against the installed packages;
// AppImages, Flatpak references and archives by their normalised names. No image is ever
// mounted to look inside it.
namespace tolvar::Installers {

// A disk image attached through a loop device, and where it (or a partition of it) is mounted.
struct MountedImage {
    struct Mount {
        std::string point;
        std::string device;  // what is mounted: the loop device or one of its partitions
        bool operator==(const Mount&) const = default;
    };
    std::string image;   // the image file as the system reports it
    std::string device;  // the loop device
    std::vector<Mount> mounts;
    bool operator==(const MountedImage&) const = default;
};

// The look-ups of the live system the look and the actions use; a caller may pass other ones.
// Each may be called from any thread.
struct System {
    std::function<std::vector<MountedImage>()> mountedImages;
    // The installed version of each of the named Debian packages that is installed.
    std::function<std::map<std::string, std::string>(const std::vector<std::string>&)> packages;
    // When the person last opened the file.
    std::function<std::optional<Date>(const std::string&)> lastUsed;
    // Whether the Debian version `installed` is the same as `inside` or newer.
    std::function<bool(const std::string& installed, const std::string& inside)> debianNotOlder;
    // The installed Flatpak apps, each by its name and by its application id.
    std::function<std::vector<InstalledApp>()> flatpaks;

    // The live look-ups; the loop devices read below `sysBlock` with the mount table at
    // `mountinfo` (the real ones unless a test says otherwise).
    static System live(const std::string& sysBlock = "/sys/block",
                       const std::string& mountinfo = "/proc/self/mountinfo");
    // Look-ups that find nothing.
    static System none();
};

// A day: files changed, added or opened within it are left alone.
inline constexpr double quietSeconds = 86'400;

// The person's Downloads folder (the XDG download folder, else "Downloads" in the home folder).
std::string downloads();
// Where installed programs are found, in this order.
std::vector<std::string> appFolders();

// The installed programs in the folders: desktop entries, AppImages, programs and folders that
// hold a program (one with a "bin" folder or an executable file at its top, or any folder in
// "/opt"). Hidden entries are skipped.
std::vector<InstalledApp> installedApps(const std::vector<std::string>& folders);

// The name reduced for matching: lower case, words of letters and numbers joined, without the
// noise words, numbers and version words ("v2").
std::string normalize(std::string_view name);

// Version texts compared by their runs of digits as numbers and other characters as they are.
int compareNumeric(std::string_view a, std::string_view b);

using NotOlder = std::function<bool(const InstallerApp& inside, const InstalledApp& installed)>;
// The installed program an installer's programs match, and how: exactly by identifier and a
// version not older (as `notOlder` judges; numerically when it is empty), or, when nothing inside
// has an identifier, by normalised name.
std::optional<std::pair<Installer::Match, InstalledApp>> match(const std::vector<InstallerApp>& apps,
                                                               std::string_view fileName,
                                                               const std::vector<InstalledApp>& installed,
                                                               const NotOlder& notOlder = {});

// ---- reading other programs' answers ----
// "Package: x" and "Version: y" lines of `dpkg-deb --field FILE Package Version`.
std::optional<InstallerApp> debianFields(std::string_view output);
// Lines "name<TAB>status<TAB>version" of dpkg-query: the installed packages with their versions.
std::map<std::string, std::string> installedPackages(std::string_view output);
// Lines "application<TAB>name" of `flatpak list --app`.
std::vector<InstalledApp> flatpakApps(std::string_view output);

// What is inside an installer file: a Debian package's name and version, read without changing
// the file's access time. Every other kind is matched by name and gives nothing.
std::vector<InstallerApp> look(const std::string& file, InstallerKind kind);

// One look at Downloads. The cache is used and brought up to date; it never fails.
InstallerReport scan(const std::string& downloads, const std::vector<std::string>& appFolders, InstallerCache& cache,
                     const System& system, Date now);
// The look behind the setting: none, and nothing looked at, when it is off.
std::optional<InstallerReport> round(Config::TidyMode mode, const std::string& downloads,
                                     const std::vector<std::string>& appFolders, InstallerCache& cache,
                                     const System& system, Date now);

// Moves the installers to the Trash, each checked again first: one that is mounted, changed size,
// or was opened within the day stays. Gives those moved, with where each lies now.
std::vector<std::pair<Installer, std::string>> trash(const std::vector<Installer>& installers, const System& system,
                                                     Trash& bin, Date now);
// Unmounts each image with udisksctl and detaches its loop device once nothing of it is mounted.
// Gives those unmounted; one in use stays as it is.
std::vector<MountedInstaller> eject(const std::vector<MountedInstaller>& mounted, const System& system);

// "1.0 GB" from 0.95 GB up, else "973 MB" (at least 1).
std::string sizeText(std::int64_t bytes);
// The first four as "name (size)", joined with ", ", and " and N more".
std::string listText(const std::vector<Installer>& installers);

}  // namespace tolvar::Installers
