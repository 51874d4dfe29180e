/*
 * Decides whether an installer and an installed program are the same thing, and turns other
 * programs' text output into the records compared. debianFields and installedPackages supply
 * Debian names and versions, and flatpakApps supplies names with a path. match then tries
 * identifiers first and otherwise compares names reduced by normalize. The parsers skip lines they
 * do not accept instead of failing. No state is kept between calls apart from a constant word
 * list.
 */
#include "cleanup/Installers.hpp"

#include <array>
#include <cstdlib>
#include <set>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "foundation/UserDirs.hpp"
#include "platform/UserHome.hpp"

namespace tolvar::Installers {

// ---- places ----------------------------------------------------------------------------------

std::string downloads() {
    std::string home = userHome();
    auto folders = userDirs(home);
    auto download = folders.find("DOWNLOAD");
    return download != folders.end() ? download->second : joinPath(home, "Downloads");
}

// The order matters: match returns the first program with a fitting name, so when several folders
// hold it, the earliest one supplies the reported path.
std::vector<std::string> appFolders() {
    std::string home = userHome();
    return {"/Applications",
            joinPath(home, "Applications"),
            joinPath(home, ".local/bin"),
            "/opt",
            joinPath(home, ".local/share"),
            joinPath(home, ".local/share/applications"),
            "/usr/share/applications"};
}

// ---- names -----------------------------------------------------------------------------------

namespace {

// Looked up as whole words after case folding and splitting, so entries must be lower case and
// free of separators. "x86_64" needs no entry of its own, as "x86" is here and "64" falls to the
// number rule.
const std::set<std::string>& noiseWords() {
    static const std::set<std::string> words{
        "mac", "macos", "osx", "darwin", "arm64", "aarch64", "x64", "x86", "amd64", "intel", "universal", "apple",
        "silicon", "installer", "install", "setup", "latest", "release", "stable", "signed", "app",
        // The same kind of words in the names of this system's downloads.
        "linux", "linux64", "gnu", "musl", "glibc", "unknown", "i386", "i686", "armhf", "armv7", "armv7l", "ppc64le",
        "static", "portable", "appimage", "tar", "deb"};
    return words;
}

// True for an empty word as well; normalize avoids that case by testing the length first.
bool allNumbers(const std::u32string& word) {
    for (char32_t c : word)
        if (!isNumber(c)) return false;
    return true;
}

}  // namespace

// "Foo-Bar-v2.1-amd64" splits into foo, bar, v2, 1 and amd64; the last three are dropped and
// "foobar" remains, the same as for "Foo Bar". A name made only of dropped words gives an empty
// text.
std::string normalize(std::string_view name) {
    std::u32string lower = codePoints(foldCase(name));
    std::string out;
    std::u32string word;
    auto finish = [&] {
        if (word.empty()) return;
        std::string text;
        for (char32_t c : word) appendCodePoint(text, c);
        // A lone "v" stays, and so does "v2beta": everything after the "v" must be a number.
        bool version = word.size() >= 2 && word[0] == U'v' && allNumbers(word.substr(1));
        if (!allNumbers(word) && !version && !noiseWords().count(text)) out += text;
        word.clear();
    };
    for (char32_t c : lower) {
        if (isLetterOrNumber(c))
            word += c;
        else
            finish();
    }
    // The last word has no separator behind it, so it is flushed here.
    finish();
    return out;
}

// Returns -1, 0 or 1. "1.10" is above "1.9" because 10 and 9 are compared as whole numbers, not
// digit by digit.
int compareNumeric(std::string_view a, std::string_view b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t si = i, sj = j;
            while (i < a.size() && digit(a[i])) ++i;
            while (j < b.size() && digit(b[j])) ++j;
            auto x = a.substr(si, i - si), y = b.substr(sj, j - sj);
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and equal lengths
            // compare as text. Nothing is converted to an integer, so a run of any length cannot
            // overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other, leading zeros aside, and the longer one ranks higher:
    // "1.2.1" is above "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::optional<std::pair<Installer::Match, InstalledApp>> match(const std::vector<InstallerApp>& apps,
                                                               std::string_view fileName,
                                                               const std::vector<InstalledApp>& installed,
                                                               const NotOlder& notOlder) {
    bool anyID = false;
    for (const auto& app : apps) {
        if (!app.bundleID) continue;
        anyID = true;
        for (const auto& have : installed) {
            if (have.bundleID != app.bundleID) continue;
            // A version missing on either side is accepted without a comparison, so notOlder is
            // never called without both.
            bool accepted = !app.version || !have.version ||
                            (notOlder ? notOlder(app, have) : compareNumeric(*have.version, *app.version) >= 0);
            if (accepted) return std::make_pair(Installer::Match::exact, have);
        }
    }
    // An identifier settles the matter. If package 2.0 lies in Downloads and 1.9 is installed,
    // falling through to names could call the newer one installed because of a desktop entry with
    // the same name.
    if (anyID) return std::nullopt;

    std::set<std::string> keys;
    std::string stem(fileName);
    // Only the last ending goes: "Foo-1.2.tar.gz" becomes "Foo-1.2.tar", and normalize drops the
    // "tar" as a noise word, leaving "foo".
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    auto addKey = [&](std::string_view name) {
        std::string key = normalize(name);
        // Keys of one or two bytes are too likely to fit an unrelated program. If no key is left,
        // there is no match.
        if (key.size() > 2) keys.insert(std::move(key));
    };
    addKey(stem);
    for (const auto& app : apps) addKey(app.name);
    if (keys.empty()) return std::nullopt;
    // Entries without a path are the Debian packages added by scan; they can be matched by
    // identifier only.
    for (const auto& have : installed)
        if (!have.path.empty() && keys.count(normalize(have.name))) return std::make_pair(Installer::Match::name, have);
    return std::nullopt;
}

// ---- other programs' answers -------------------------------------------------------------------

namespace {

// "Key: value" lines; continuation lines (starting with a blank) and others are skipped.
std::map<std::string, std::string> fieldLines(std::string_view output) {
    std::map<std::string, std::string> fields;
    for (const auto& line : splitLines(output)) {
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        // Splits at the first colon, so a version with an epoch such as "1:2.3" stays whole. When
        // a key is repeated, emplace keeps the first value.
        fields.emplace(line.substr(0, colon), trimmed(std::string_view(line).substr(colon + 1)));
    }
    return fields;
}

// A Debian package name: lower-case letters, digits, "+", "-", ".", at least two characters,
// starting with a letter or digit. Anything else from a file is not taken as one.
bool packageName(std::string_view name) {
    if (name.size() < 2 || name.size() > 256) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[0])) return false;
    // Names that pass become arguments of dpkg-query, which reads them as patterns, so characters
    // such as "*" must not get through.
    for (char c : name)
        if (!alnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Accepts 1 to 256 printable ASCII characters without blanks.
bool versionText(std::string_view version) {
    if (version.empty() || version.size() > 256) return false;
    for (char c : version)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return false;
    return true;
}

}  // namespace

std::optional<InstallerApp> debianFields(std::string_view output) {
    auto fields = fieldLines(output);
    auto name = fields.find("Package");
    // Without a valid name there is no result, while an unusable version only leaves that field
    // empty, which match accepts against any installed version.
    if (name == fields.end() || !packageName(name->second)) return std::nullopt;
    InstallerApp app{name->second, "deb:" + name->second, std::nullopt};
    if (auto version = fields.find("Version"); version != fields.end() && versionText(version->second))
        app.version = version->second;
    return app;
}

std::map<std::string, std::string> installedPackages(std::string_view output) {
    std::map<std::string, std::string> found;
    for (const auto& line : splitLines(output)) {
        auto pieces = piecesOf(line, '\t');
        // A removed package whose settings remain has the status "config-files" and is left out
        // here.
        if (pieces.size() != 3 || pieces[1] != "installed") continue;
        if (!packageName(pieces[0]) || !versionText(pieces[2])) continue;
        // With several architectures of one package installed, the first answer stands.
        found.emplace(pieces[0], pieces[2]);
    }
    return found;
}

std::vector<InstalledApp> flatpakApps(std::string_view output) {
    std::vector<InstalledApp> found;
    for (const auto& line : splitLines(output)) {
        auto tab = line.find('\t');
        // Without a tab, the whole line is the identifier and the name stays empty.
        std::string id = trimmed(std::string_view(line).substr(0, tab));
        std::string name = tab == std::string::npos ? std::string() : trimmed(std::string_view(line).substr(tab + 1));
        if (id.empty() || id.find('/') != std::string::npos) continue;
        std::string where = "flatpak:" + id;
        if (!name.empty()) found.push_back(InstalledApp{name, std::nullopt, std::nullopt, where});
        // Both entries share one path, so either can match. The identifier "org.example.Draw"
        // reduces to "orgexampledraw", which a file named after the identifier also gives.
        found.push_back(InstalledApp{id, std::nullopt, std::nullopt, where});
    }
    return found;
}

// ---- texts -------------------------------------------------------------------------------------

std::string sizeText(std::int64_t bytes) {
    // Units are powers of 1024: 1,500,000,000 bytes is 1.397 and reads "1.4 GB", while 500,000,000
    // bytes reads "477 MB".
    double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gb >= 0.95) return format("%.1f GB", gb);
    double mb = gb * 1024;
    return format("%.0f MB", mb < 1 ? 1.0 : mb);
}

std::string listText(const std::vector<Installer>& installers) {
    std::vector<std::string> parts;
    for (const auto& installer : installers)
        parts.push_back(format("%@ (%@)", installer.name(), sizeText(installer.bytes)));
    return joinedWithMore(parts, 4);
}

}  // namespace tolvar::Installers
