#include "sessions/AppSessionIndex.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

namespace {

std::optional<std::string> textAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> numberAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool flagAt(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::vector<AppSessionIndex::PRLink> links(const json& object) {
    std::vector<AppSessionIndex::PRLink> out;
    auto it = object.find("prs");
    if (it == object.end() || !it->is_array()) return out;
    // One element that is not an object makes the whole value unusable.
    for (const auto& item : *it)
        if (!item.is_object()) return {};
    for (const auto& item : *it) {
        auto number = item.find("prNumber");
        auto branch = textAt(item, "branch");
        if (number == item.end() || !number->is_number_integer() || !branch) continue;
        out.push_back(AppSessionIndex::PRLink{number->get<std::int64_t>(), textAt(item, "url"), *branch});
    }
    return out;
}

bool isSessionFile(const std::string& name) { return name.starts_with("local_") && name.ends_with(".json"); }

}  // namespace

std::optional<AppSessionIndex::Entry> AppSessionIndex::parse(const std::string& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    auto object = parseJSON(*text);
    if (!object || !object->is_object()) return std::nullopt;
    const json& o = *object;
    auto id = textAt(o, "sessionId");
    if (!id) return std::nullopt;

    double activity = numberAt(o, "lastActivityAt").value_or(numberAt(o, "createdAt").value_or(0));
    double focus = numberAt(o, "lastFocusedAt").value_or(0);

    Entry e;
    e.id = *id;
    e.cliSessionId = textAt(o, "cliSessionId");
    e.cwd = textAt(o, "cwd").value_or("");
    e.title = textAt(o, "title").value_or("Untitled session");
    e.lastActive = Date{activity / 1000};
    e.archived = flagAt(o, "isArchived");
    if (auto report = textAt(o, "lastTurnReport")) {
        std::string_view r(*report);
        if (auto cut = r.find(" \u23CE "); cut != std::string_view::npos) r = r.substr(0, cut);
        e.summary = prefixCharacters(r, 300);
    }
    e.prs = links(o);
    e.starred = flagAt(o, "isStarred");
    e.lastUsed = Date{std::max(activity, focus) / 1000};
    auto spawned = o.find("spawnedFrom");
    if (spawned != o.end() && spawned->is_object()) e.parent = textAt(*spawned, "sessionId");
    if (!e.parent) e.parent = textAt(o, "forkedFromSessionId");
    return e;
}

std::vector<AppSessionIndex::Entry> AppSessionIndex::refresh(const std::string& folder) {
    std::map<std::string, Known> fresh;
    std::set<std::string> names;
    bool walked = isDirectory(folder) && folders::walk(folder, [&](const folders::WalkedFile& f) {
        if (!isSessionFile(f.name)) return;
        names.insert(f.name.substr(0, f.name.size() - 5));
        double stamp = static_cast<double>(f.seconds) + static_cast<double>(f.nanoseconds) / 1e9;
        if (auto it = known_.find(f.path); it != known_.end() && it->second.stamp == stamp) {
            fresh.emplace(f.path, it->second);
            return;
        }
        ++reads_;
        auto entry = Sessions::appCache().value(f.path, [&] { return parse(f.path); });
        fresh.emplace(f.path, Known{stamp, std::move(entry)});
    });
    if (!walked) {
        known_.clear();
        present_.reset();
        return {};
    }
    known_ = std::move(fresh);
    present_ = std::move(names);

    std::vector<Entry> entries;
    for (const auto& [path, known] : known_)  // path order, so equal times always come out alike
        if (known.entry) entries.push_back(*known.entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.lastActive > b.lastActive; });
    return entries;
}

std::map<std::string, Date> AppSessionIndex::childActivity(const std::vector<Entry>& entries) {
    std::map<std::string, Date> latest;
    for (const auto& e : entries) {
        if (e.archived || !e.parent || *e.parent == e.id) continue;
        Date when = e.lastUsed.value_or(e.lastActive);
        auto [it, added] = latest.emplace(*e.parent, when);
        if (!added && when > it->second) it->second = when;
    }
    return latest;
}

}  // namespace tolvar
