#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumText.hpp"

namespace tolvar {

// The kind of an installer file, stored as its text. The last four are this system's own:
// a Debian package, an AppImage, a Flatpak reference and a tar archive of a program.
enum class InstallerKind { dmg, pkg, zip, xip, deb, appImage, flatpakref, tar };
TOLVAR_ENUM_DECL(InstallerKind);

// The kind whose text equals `text` exactly; none for any other text.
std::optional<InstallerKind> installerKind(std::string_view text);
// The kind of a file by its name: its extension in any case, and the tar archives by their
// compressed forms (".tar.gz", ".tgz", ".tar.xz", ".tar.bz2", ".tar.zst"); none for other files.
std::optional<InstallerKind> installerKindOfName(std::string_view fileName);

// One program found inside an installer file. For a Debian package `name` is the package name,
// `bundleID` "deb:" and the name, `version` the package's version.
struct InstallerApp {
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<std::string> version;

    bool operator==(const InstallerApp&) const = default;
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("name", s.name);
        f("bundleID", s.bundleID);
        f("version", s.version);
    }
};
void to_json(nlohmann::json& j, const InstallerApp& app);
void from_json(const nlohmann::json& j, InstallerApp& app);

// One installed program (no JSON form). An installed Debian package has the bundle identifier
// "deb:" and its name, its version, and an empty path.
struct InstalledApp {
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<std::string> version;
    std::string path;
    bool operator==(const InstalledApp&) const = default;
};

// One installer file in Downloads whose program is installed; its identity is its path.
struct Installer {
    enum class Match { exact, name };

    std::string path;
    InstallerKind kind = InstallerKind::deb;
    std::int64_t bytes = 0;  // allocated on disk, else the length, else 0
    std::string app;
    std::string appPath;
    Match match = Match::name;
    bool mounted = false;

    // The file name.
    std::string name() const;
    // `bytes` in gigabytes of 2^30 bytes.
    double gb() const;

    bool operator==(const Installer&) const = default;
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("kind", s.kind);
        f("bytes", s.bytes);
        f("app", s.app);
        f("appPath", s.appPath);
        f("match", s.match);
        f("mounted", s.mounted);
    }
};
TOLVAR_ENUM_DECL(Installer::Match);
void to_json(nlohmann::json& j, const Installer& installer);
void from_json(const nlohmann::json& j, Installer& installer);

// One mounted disk image whose program is installed; its identity is its mount point.
struct MountedInstaller {
    std::string mountPoint;
    std::string image;
    std::string app;

    bool operator==(const MountedInstaller&) const = default;
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("mountPoint", s.mountPoint);
        f("image", s.image);
        f("app", s.app);
    }
};
void to_json(nlohmann::json& j, const MountedInstaller& mounted);
void from_json(const nlohmann::json& j, MountedInstaller& mounted);

}  // namespace tolvar
