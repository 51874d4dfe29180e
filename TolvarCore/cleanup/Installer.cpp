/*
 * Recognises installer files by name and converts the installer records to and from JSON. Both the
 * stored text of a kind and the lookup by extension rest on the same text table, so changing an
 * entry there alters what is recognised as well as what is saved.
 */
#include "cleanup/Installer.hpp"

#include <array>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

// These texts must stay in lower case, because installerKindOfName lowers the file name before
// looking its extension up.
TOLVAR_ENUM_TEXTS(InstallerKind, {InstallerKind::dmg, "dmg"}, {InstallerKind::pkg, "pkg"}, {InstallerKind::zip, "zip"},
                  {InstallerKind::xip, "xip"}, {InstallerKind::deb, "deb"}, {InstallerKind::appImage, "appimage"},
                  {InstallerKind::flatpakref, "flatpakref"}, {InstallerKind::tar, "tar"})
TOLVAR_ENUM_TEXTS(Installer::Match, {Installer::Match::exact, "exact"}, {Installer::Match::name, "name"})

std::optional<InstallerKind> installerKind(std::string_view text) { return enumFromText<InstallerKind>(text); }

std::optional<InstallerKind> installerKindOfName(std::string_view fileName) {
    std::string lower = lowercased(fileName);
    static constexpr std::array<std::string_view, 5> tarEnds{".tar.gz", ".tgz", ".tar.xz", ".tar.bz2", ".tar.zst"};
    // Compressed archives come first because the last extension of "tool.tar.gz" is just "gz",
    // which is no kind. A name that is nothing but the ending does not count.
    for (auto end : tarEnds)
        if (lower.size() > end.size() && lower.ends_with(end)) return InstallerKind::tar;
    auto dot = lower.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".deb" has no kind.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return installerKind(std::string_view(lower).substr(dot + 1));
}

std::string Installer::name() const { return lastComponent(path); }

// For example, 1,610,612,736 bytes give 1.5.
double Installer::gb() const { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

void to_json(json& j, const InstallerApp& app) { writeFields(j, app); }
void from_json(const json& j, InstallerApp& app) { readFields(j, app); }
void to_json(json& j, const Installer& installer) { writeFields(j, installer); }
void from_json(const json& j, Installer& installer) { readFields(j, installer); }
void to_json(json& j, const MountedInstaller& mounted) { writeFields(j, mounted); }
void from_json(const json& j, MountedInstaller& mounted) { readFields(j, mounted); }

}  // namespace tolvar
