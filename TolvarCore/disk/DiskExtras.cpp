/*
 * Measures the disk space taken by Xcode's simulators and iPhone support folders, and removes
 * single ones on request. Simulators are listed and deleted through simctl, while support folders
 * are sized and deleted straight on disk. Both removals take a new listing first and refuse with a
 * reason unless the item still qualifies, so a caller's older listing isn't relied on. Version
 * comparison decides which support folders lie below the newest of their model, and that mark is
 * what permits a deletion. The remaining functions tell whether a macOS update is waiting and how
 * long ago something was used.
 */
#include "disk/DiskExtras.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Runners.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "foundation/UUID.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/Folders.hpp"
#include "platform/ProgramLocator.hpp"
#include "platform/UserHome.hpp"

namespace tolvar {

void to_json(json& j, const DeviceSupportFolder& d) { writeFields(j, d); }
void from_json(const json& j, DeviceSupportFolder& d) { readFields(j, d); }

namespace {

bool isWholeNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Asks xcode-select for the active developer folder and takes simctl from its usr/bin. A missing
// program, a failed run, empty output or a tool that isn't executable all give nothing, which
// callers treat as "can't be listed".
std::optional<std::string> simctl() {
    auto selector = ProgramLocator::locate("xcode-select", {"/usr/bin/xcode-select"});
    if (!selector) return std::nullopt;
    auto out = runForOutput(*selector, {"-p"}, 20);
    if (!out) return std::nullopt;
    auto folder = trimmed(*out);
    if (folder.empty()) return std::nullopt;
    auto tool = folder + "/usr/bin/simctl";
    if (!ProgramLocator::isExecutableFile(tool)) return std::nullopt;
    return tool;
}

// Accepts the 8-4-4-4-12 layout only: 36 characters, dashes at 8, 13, 18 and 23, hex digits of
// either case elsewhere.
bool isUUIDText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

template <class T>
void largestFirst(std::vector<T>& items) {
    // A stable sort keeps items of equal size in the order they were found.
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.gb > b.gb; });
}

}  // namespace

DiskExtras DiskExtras::measure() {
    return DiskExtras{Simulators::list(), DeviceSupport::list(expand(DeviceSupport::root))};
}

namespace Simulators {

// Keeps what follows the last dot, then joins the first piece with a space and the others with
// dots: "com.apple.CoreSimulator.SimRuntime.iOS-17-2" becomes "iOS-17-2", then "iOS 17.2". A last
// part without a dash to split at is given back unchanged.
std::string runtimeName(const std::string& identifier) {
    auto dot = identifier.rfind('.');
    std::string last = dot == std::string::npos ? identifier : identifier.substr(dot + 1);
    auto pieces = piecesOf(last, '-');
    if (pieces.size() < 2) return last;
    std::string out = pieces[0] + " ";
    for (std::size_t i = 1; i < pieces.size(); ++i) out += (i > 1 ? "." : "") + pieces[i];
    return out;
}

std::optional<std::vector<SimulatorDevice>> parse(const std::string& text) {
    auto j = parseJSON(text);
    if (!j || !j->is_object()) return std::nullopt;
    auto devices = j->find("devices");
    if (devices == j->end() || !devices->is_object()) return std::nullopt;
    // A wrong shape anywhere makes the whole answer absent, so a partly understood list isn't
    // mistaken for a complete one. Only a device lacking a text udid or name is skipped by itself.
    for (const auto& [runtime, list] : devices->items())
        if (!list.is_array()) return std::nullopt;
    std::vector<SimulatorDevice> out;
    for (const auto& [runtime, list] : devices->items()) {
        for (const auto& d : list) {
            if (!d.is_object()) return std::nullopt;
            auto text = [&](const char* key) -> std::optional<std::string> {
                auto it = d.find(key);
                if (it == d.end() || !it->is_string()) return std::nullopt;
                return it->get<std::string>();
            };
            auto udid = text("udid");
            auto name = text("name");
            if (!udid || !name) continue;
            SimulatorDevice device;
            device.udid = *udid;
            device.name = *name;
            device.runtime = runtimeName(runtime);
            // The size arrives in bytes and is divided by 1024³, so 3221225472 becomes 3. Without
            // a numeric size the device stays at 0 GB.
            if (auto size = d.find("dataPathSize"); size != d.end() && size->is_number())
                device.gb = size->get<double>() / 1073741824.0;
            auto dateText = text("lastUsedAt");
            if (!dateText) dateText = text("lastBootedAt");
            if (dateText) device.lastUsed = parseISODate(*dateText);
            // The data folder's modification time is the last resort, used when simctl gave no
            // date or one that didn't parse.
            if (!device.lastUsed)
                if (auto dataPath = text("dataPath")) device.lastUsed = lastModified(*dataPath);
            // A missing state compares unequal to "Booted", so such a device counts as not
            // running.
            device.booted = text("state") == std::optional<std::string>("Booted");
            out.push_back(std::move(device));
        }
    }
    largestFirst(out);
    return out;
}

std::optional<std::vector<SimulatorDevice>> list() {
    // Without the devices folder there is nothing to ask about, so no program is started.
    if (!fileExists(expand("~/Library/Developer/CoreSimulator/Devices"))) return std::nullopt;
    auto tool = simctl();
    if (!tool) return std::nullopt;
    auto out = runForOutput(*tool, {"list", "-j", "devices"}, 30);
    if (!out) return std::nullopt;
    return parse(*out);
}

// Judges by state and size alone, not by last use: a device must be shut down and hold at least
// 0.2 GB. One whose size is unknown sits at 0 and is left out.
std::vector<SimulatorDevice> unused(const std::vector<SimulatorDevice>& devices) {
    std::vector<SimulatorDevice> out;
    for (const auto& d : devices)
        if (!d.booted && d.gb >= 0.2) out.push_back(d);
    return out;
}

std::pair<std::optional<SimulatorDevice>, std::optional<std::string>> remove(const std::string& udid, bool toolBusy) {
    auto refuse = [](const char* why) {
        return std::pair<std::optional<SimulatorDevice>, std::optional<std::string>>{std::nullopt, why};
    };
    // simctl's delete also takes words such as "all" and "unavailable", which would remove many
    // devices at once. Requiring a UUID keeps the call to a single device.
    if (!isUUIDText(udid)) return refuse("that isn't a simulator");
    auto tool = simctl();
    if (!tool) return refuse("simctl didn't answer");
    // The list is taken just before deleting, so the booted check sees the current state, and the
    // entry found is what the caller gets back, with the size it had before removal.
    auto devices = list();
    if (!devices) return refuse("simctl didn't answer");
    auto it = std::find_if(devices->begin(), devices->end(), [&](const auto& d) { return d.udid == udid; });
    if (it == devices->end()) return refuse("it's already gone");
    if (it->booted) return refuse("it's running");
    if (toolBusy) return refuse("a tool is driving simulators right now");
    if (!runForOutput(*tool, {"delete", udid}, 60)) return refuse("simctl wouldn't delete it");
    return {*it, std::nullopt};
}

}  // namespace Simulators

namespace DeviceSupport {

// Works from the end of the name: an optional build in parentheses is dropped, the last word left
// must be a dotted number, and the words before it form the model. "iPhone15,2 17.2 (21C62)" gives
// "iPhone15,2" and "17.2", while "16.4 (20E247)" gives an empty model and "16.4".
std::optional<std::pair<std::string, std::string>> split(const std::string& name) {
    auto words = piecesOf(name, ' ');
    if (!words.empty() && words.back().front() == '(') words.pop_back();
    if (words.empty()) return std::nullopt;
    const auto& version = words.back();
    if (!std::isdigit(static_cast<unsigned char>(version.front()))) return std::nullopt;
    for (const auto& piece : piecesOf(version, '.'))
        if (!isWholeNumber(piece)) return std::nullopt;
    // Doubled and trailing dots are refused explicitly, so neither "17..2" nor "17." passes as a
    // version.
    if (version.find("..") != std::string::npos || version.back() == '.') return std::nullopt;
    std::string model;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) model += (i > 0 ? " " : "") + words[i];
    return std::pair{model, version};
}

// Runs in two passes, because a folder can be marked older only once the newest version of its
// model is known. With 17.2 and 17.4 for one model, 17.2 is marked. Two builds of the same version
// compare equal, so neither outdates the other. Hidden names and names that don't split are left
// out.
std::vector<DeviceSupportFolder> list(const std::string& root) {
    std::vector<std::string> names;
    DirectoryWalker walker;
    walker.list(root, [&](int, const DirectoryWalker::Entry& e) { names.emplace_back(e.name); });
    std::vector<DeviceSupportFolder> folders;
    std::map<std::string, std::string> newest;
    for (const auto& name : names) {
        if (name.front() == '.') continue;
        auto parts = split(name);
        if (!parts) continue;
        DeviceSupportFolder folder;
        folder.name = name;
        folder.model = parts->first;
        folder.version = parts->second;
        folders.push_back(std::move(folder));
        auto [it, fresh] = newest.try_emplace(parts->first, parts->second);
        if (!fresh && isOlderVersion(it->second, parts->second)) it->second = parts->second;
    }
    std::vector<std::string> paths;
    for (const auto& f : folders) paths.push_back(joinPath(root, f.name));
    const auto sizes = measureEach(paths);
    // `paths` and `sizes` run parallel to `folders`, so the sort by size has to wait until this
    // loop has filled everything in.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto& f = folders[i];
        f.gb = sizes[i].allocatedGB();
        f.lastUsed = lastModified(paths[i]);
        f.older = isOlderVersion(f.version, newest[f.model]);
    }
    largestFirst(folders);
    return folders;
}

std::pair<std::optional<double>, std::optional<std::string>> remove(const std::string& name, const std::string& root) {
    auto refuse = [](const char* why) {
        return std::pair<std::optional<double>, std::optional<std::string>>{std::nullopt, why};
    };
    bool control = std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    // The name is joined to the root for a recursive delete, so anything that could lead out of
    // the root is refused before the disk is looked at.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name.find("..") != std::string::npos ||
        control)
        return refuse("that isn't a support folder");
    auto folders = list(root);
    auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.name == name; });
    if (it == folders.end()) return refuse("it's already gone");
    // A model's only folder is its own newest, so it can't be removed here either.
    if (!it->older) return refuse("it's for the newest iOS that iPhone has had");
    // The one safe recursive delete: links are removed as links, never followed; a mount point
    // inside is kept, and the answer says so.
    if (auto removal = folders::removeItem(joinPath(root, name), userHome()); !removal) {
        if (removal.kept.empty()) return refuse("it couldn't be deleted");
        return {std::nullopt, "only part of it could be deleted. " + removal.why()};
    }
    // The size is the one measured by the listing above, before the folder went.
    return {it->gb, std::nullopt};
}

}  // namespace DeviceSupport

namespace MacUpdate {

// Decides from the names of the update snapshots. One ending in "MSUPrepareUpdate" is enough by
// itself. Otherwise some update snapshot must differ from the one the Mac runs from: running from
// "com.apple.os.update-A" with "-A" and "-B" listed means waiting, with "-A" alone it doesn't.
bool waiting(const std::optional<std::string>& snapshots, const std::optional<std::string>& diskInfo) {
    if (!snapshots) return false;
    std::optional<std::string> running;
    if (diskInfo) {
        const std::string label = "APFS Snapshot Name:";
        for (const auto& line : piecesOf(*diskInfo, '\n'))
            if (auto at = line.rfind(label); at != std::string::npos) {
                running = trimmed(line.substr(at + label.size()));
                break;
            }
    }
    std::vector<std::string> updates;
    for (const auto& line : piecesOf(*snapshots, '\n')) {
        auto clean = trimmed(line);
        if (clean.rfind("com.apple.os.update-", 0) == 0) updates.push_back(clean);
    }
    for (const auto& u : updates)
        if (u.ends_with("MSUPrepareUpdate")) return true;
    // With the running snapshot unknown, the current system's own snapshot would look like a new
    // update, so the answer is no.
    if (!running) return false;
    return std::any_of(updates.begin(), updates.end(), [&](const auto& u) { return u != *running; });
}

bool waiting() {
    std::optional<std::string> snapshots;
    if (auto tmutil = ProgramLocator::locate("tmutil", {"/usr/bin/tmutil"}))
        snapshots = runForOutput(*tmutil, {"listlocalsnapshots", "/"}, 15);
    if (!snapshots) return false;
    std::optional<std::string> info;
    // This output is optional: without it, a prepared update is still recognised.
    if (auto diskutil = ProgramLocator::locate("diskutil", {"/usr/sbin/diskutil"}))
        info = runForOutput(*diskutil, {"info", "/"}, 15);
    return waiting(snapshots, info);
}

}  // namespace MacUpdate

std::string daysAgo(Date date, Date now) {
    // Counts full 24-hour spans, not calendar days, and a date in the future counts as today. 27
    // days stay "27 days ago", while 28 to 34 become "4 weeks ago".
    auto days = static_cast<long>(std::max(0.0, now - date) / 86400);
    if (days == 0) return "today";
    if (days == 1) return "yesterday";
    if (days < 28) return std::to_string(days) + " days ago";
    return std::to_string(days / 7) + " weeks ago";
}

namespace {

// Pre-order over the tree: each entry, then what lies inside it when it is a folder.
bool visitForLastRead(DirectoryWalker& walker, const std::string& folder, std::size_t limit, std::size_t& seen,
                      std::int64_t& latest, bool& found) {
    // Names are collected before any descent, so the shared walker has finished this listing when
    // it is used for a subfolder. A folder that can't be listed is passed over; false means the
    // limit was hit and unwinds the whole walk.
    std::vector<std::string> names;
    if (!walker.list(folder, [&](int, const DirectoryWalker::Entry& e) { names.emplace_back(e.name); })) return true;
    for (const auto& name : names) {
        if (++seen > limit) return false;
        auto path = folder + "/" + name;
        auto status = entryStatus(AT_FDCWD, path.c_str());
        if (!status) continue;
        if (status->type == EntryStatus::Type::file) {
            // Modification counts too, so a file written but not read since still shows as used.
            latest = std::max({latest, status->accessed, status->modified});
            found = true;
        } else if (status->type == EntryStatus::Type::folder) {
            if (!visitForLastRead(walker, path, limit, seen, latest, found)) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Date> lastRead(const std::string& folder, std::size_t limit) {
    auto top = entryStatus(AT_FDCWD, folder.c_str());
    if (!top || top->type != EntryStatus::Type::folder) return std::nullopt;
    DirectoryWalker walker;
    std::size_t seen = 0;
    std::int64_t latest = 0;
    bool found = false;
    // The result is ignored on purpose: a walk stopped by the limit still answers with the latest
    // time seen so far.
    visitForLastRead(walker, folder, limit, seen, latest, found);
    if (!found) return std::nullopt;
    return Date{static_cast<double>(latest)};
}

// Compares piece by piece as numbers, so 17.9 is older than 17.10, which text order would reverse.
// Missing pieces count as 0, making 17 and 17.0 equal.
bool isOlderVersion(const std::string& a, const std::string& b) {
    auto numbers = [](const std::string& text) {
        std::vector<long long> out;
        for (const auto& piece : piecesOf(text, '.'))
            if (isWholeNumber(piece) && piece.size() < 18) out.push_back(std::stoll(piece));
        return out;
    };
    auto x = numbers(a);
    auto y = numbers(b);
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        long long p = i < x.size() ? x[i] : 0;
        long long q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q;
    }
    return false;
}

}  // namespace tolvar
