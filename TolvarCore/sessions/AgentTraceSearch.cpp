// The search of other tools' stores for the paths of the asked folders: bytes only, no parsing.
#include <algorithm>
#include <functional>

#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "sessions/AgentTraceIndex.hpp"

namespace tolvar {

namespace {

// Applies to each walk, that is to each top folder of a place, not to the search as a whole.
constexpr int itemLimit = 20'000;
constexpr double window = 604'800;  // 7 days
// 8 MiB (8 × 1,048,576), for files without a database extension.
constexpr std::int64_t fileLimit = 8'388'608;
// 256 MiB, for names ending in ".db", ".sqlite" or ".sqlite3".
constexpr std::int64_t databaseLimit = 268'435'456;

// Names are compared exactly, capitals included. A match keeps the walk out of the whole subtree.
bool skippedFolder(std::string_view name) {
    return name == "node_modules" || name == ".git" || name == "cache" || name == "Cache" || name == "snapshot" ||
           name == "snapshots";
}

std::string extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot + 1));
}

// The pattern occurs as a whole path: what follows it cannot continue the last name (so
// "/work/application" does not mention "/work/app"; "/work/app/src" and "/work/app\"" do).
bool mentions(std::string_view bytes, std::string_view pattern) {
    // A rejected hit moves the search on by one byte. In "/work/application /work/app" the hit at
    // 0 fails on the "l", and the one at 18 ends the text and counts.
    for (size_t at = bytes.find(pattern); at != std::string_view::npos; at = bytes.find(pattern, at + 1)) {
        size_t after = at + pattern.size();
        if (after == bytes.size()) return true;
        // Where char is signed, bytes from 0x80 up would be negative and fail the last test below.
        // They belong to non-ASCII UTF-8 characters, which can continue a name.
        auto c = static_cast<unsigned char>(bytes[after]);
        bool continues = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_' || c >= 0x80;
        if (!continues) return true;
    }
    return false;
}

// `stamp` is in seconds, on the same scale as `Date::seconds`, so it can be compared with `now`
// and become a trace's time.
struct Item {
    std::string path;
    std::string name;
    double stamp = 0;
    std::int64_t size = 0;
};

// Every file below `folder` (links neither followed nor searched), at most `itemLimit` items.
void walkBounded(const std::string& folder, const std::function<void(const Item&)>& visit) {
    int count = 0;
    // Used as a stack: the folder added last is opened next, so the walk goes deep before it goes
    // wide.
    std::vector<std::string> pending{folder};
    while (!pending.empty() && count < itemLimit) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        for (const auto& entry : folders::list(current)) {
            // Counted before any filtering, so links, skipped folders and unreadable items use up
            // the limit too. Item 20,000 is still handled; the next one ends the walk.
            if (++count > itemLimit) return;
            std::string path = joinPath(current, entry.name);
            auto info = fileInfo(path, false);
            if (!info) continue;
            if (info->kind == FileInfo::Kind::folder) {
                if (!skippedFolder(entry.name)) pending.push_back(path);
                continue;
            }
            if (info->kind != FileInfo::Kind::regular) continue;
            visit(
                Item{path, entry.name,
                     static_cast<double>(info->modifiedSeconds) + static_cast<double>(info->modifiedNanoseconds) / 1e9,
                     info->size});
        }
    }
}

}  // namespace

// OpenCode appears here although `refresh` also reads its databases: these are other folders of
// the same tool, searched as plain bytes.
std::vector<AgentTraceIndex::SearchPlace> AgentTraceIndex::searchPlaces(const Roots& roots) {
    auto inHome = [&](std::initializer_list<const char*> paths) {
        std::vector<std::string> out;
        for (const char* p : paths) out.push_back(joinPath(roots.home, p));
        return out;
    };
    // Other applications' folders sit in the application-support folder (".config" here).
    auto inApps = [&](std::initializer_list<const char*> paths) {
        std::vector<std::string> out;
        for (const char* p : paths) out.push_back(joinPath(roots.appSupport, p));
        return out;
    };
    // Cline's extension folder is "<publisher>.claude-dev" in an editor's global storage.
    std::vector<std::string> cline = inHome({".cline/data"});
    // The publisher part of the name is not fixed, so the storage folder is listed and matched by
    // its ending.
    for (const char* editor : {"Code", "Cursor"}) {
        std::string storage = joinPath(joinPath(roots.appSupport, editor), "User/globalStorage");
        for (const auto& entry : folders::list(storage))
            if (entry.name.ends_with(".claude-dev")) cline.push_back(joinPath(joinPath(storage, entry.name), "tasks"));
    }
    // The order has an effect: it decides which of two equally recent files of a tool is found
    // first, and the order of the traces returned.
    return {
        {"OpenCode", inHome({".local/share/opencode/storage", ".local/share/opencode/project"})},
        {"Goose", inHome({".local/share/goose/sessions", ".config/goose/sessions"})},
        {"Qwen Code", inHome({".qwen/tmp", ".qwen/projects"})},
        {"Crush", inHome({".local/share/crush", ".crush"})},
        {"Continue", inHome({".continue/sessions"})},
        {"Factory Droid", inHome({".factory/sessions"})},
        {"Kiro", inHome({".kiro/sessions"})},
        {"Grok CLI", inHome({".grok"})},
        {"Augment", inHome({".augment"})},
        {"Windsurf", inHome({".codeium/windsurf/cascade"})},
        {"Cline", cline},
        {"Roo Code", inApps({"Code/User/globalStorage/rooveterinaryinc.roo-cline/tasks",
                             "Code/User/globalStorage/rooveterinaryinc.roo-cline/state",
                             "Cursor/User/globalStorage/rooveterinaryinc.roo-cline/tasks"})},
        {"Kilo Code", inApps({"Code/User/globalStorage/kilocode.kilo-code/tasks"})},
    };
}

std::vector<AgentTrace> AgentTraceIndex::searchToolStores(const std::vector<std::string>& folders, const Roots& roots,
                                                          Date now) {
    // With nothing asked there is nothing to look for; the cache is left as it is.
    if (folders.empty()) return {};
    // The set removes repeated folders and gives the sorted order that std::includes needs below.
    std::set<std::string> asked(folders.begin(), folders.end());
    std::vector<std::pair<std::string, std::string>> needles;  // folder, pattern
    for (const auto& folder : asked) {
        needles.emplace_back(folder, folder);
        // JSON allows "/" to be written as "\/", so "/work/app" is also looked for as
        // "\/work\/app". A folder without a slash needs no second pattern.
        std::string escaped;
        for (char c : folder) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        if (escaped != folder) needles.emplace_back(folder, escaped);
    }

    std::vector<AgentTrace> found;
    std::set<std::string> seen;
    for (const auto& place : searchPlaces(roots)) {
        for (const auto& top : place.folders) {
            walkBounded(top, [&](const Item& item) {
                // Returning leaves only this item; the walk goes on. As the path is not yet in
                // `seen`, a file that has grown too old also loses its cache entry below.
                if (item.stamp < now.seconds - window) return;
                auto extension = extensionOf(item.name);
                bool database = extension == "db" || extension == "sqlite" || extension == "sqlite3";
                std::int64_t limit = database ? databaseLimit : fileLimit;
                if (item.size > limit) return;
                // Noted before the read, so an earlier entry survives a read that fails.
                seen.insert(item.path);
                std::set<std::string> mentioned;
                auto entry = searchedFiles.find(item.path);
                // The kept answer must cover every folder asked now. An entry read for A and B
                // serves a question about A alone, but not one about A and C, because C was never
                // looked for.
                bool reusable =
                    entry != searchedFiles.end() && entry->second.stamp == item.stamp &&
                    std::includes(entry->second.asked.begin(), entry->second.asked.end(), asked.begin(), asked.end());
                if (reusable) {
                    // The entry may know folders that are no longer asked about; those are left
                    // out.
                    for (const auto& folder : entry->second.folders)
                        if (asked.contains(folder)) mentioned.insert(folder);
                } else {
                    ++reads;
                    // A bounded plain read: a file that shrinks or grows while read cannot hurt us.
                    auto read = readBounded(item.path, static_cast<std::size_t>(limit), false);
                    // Nothing is stored on failure, so the next search tries the file again.
                    if (!read.ok()) return;
                    for (const auto& [folder, pattern] : needles)
                        if (mentions(read.bytes, pattern)) mentioned.insert(folder);
                    // Stores all mentioned folders, before the shallower ones are dropped below.
                    // If "/work" and "/work/app" were both found and only "/work" is asked next
                    // time, the entry still answers.
                    searchedFiles[item.path] = Searched{item.stamp, mentioned, asked};
                }
                // Only the deepest folders get a trace: a file that mentions "/work/app" also
                // mentions "/work", which would otherwise claim the same session.
                for (const auto& folder : mentioned) {
                    bool deeper = std::any_of(mentioned.begin(), mentioned.end(), [&](const auto& other) {
                        return other != folder && pathWithin(other, folder);
                    });
                    if (deeper) continue;
                    std::string stem = item.name;
                    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot != 0) stem.resize(dot);
                    // Nothing is parsed, so the file's path serves as the id, its name without the
                    // extension goes into the title, and its modification time stands for the last
                    // activity.
                    found.push_back(AgentTrace{place.tool, item.path, place.tool + " session (" + stem + ")", folder,
                                               Date{item.stamp}, false, std::nullopt, std::nullopt});
                }
            });
        }
    }
    // Files that are gone, too old or too large were not added to `seen`, so the cache holds just
    // what this search considered.
    std::erase_if(searchedFiles, [&](const auto& entry) { return !seen.contains(entry.first); });

    // One per tool and folder: the newest; of equal times the first found.
    std::vector<AgentTrace> kept;
    std::map<std::pair<std::string, std::string>, size_t> at;
    for (auto& trace : found) {
        // The key is copied before the trace is moved. A newer trace replaces the kept one in
        // place, so the positions in `at` stay right.
        auto [it, added] = at.emplace(std::make_pair(trace.tool, trace.folder), kept.size());
        if (added)
            kept.push_back(std::move(trace));
        else if (trace.lastActive > kept[it->second].lastActive)
            kept[it->second] = std::move(trace);
    }
    return kept;
}

}  // namespace tolvar
