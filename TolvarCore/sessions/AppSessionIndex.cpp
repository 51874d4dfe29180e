/*
 * Turns the desktop app's session files into entries and links child sessions to their parents.
 * refresh walks the folder, carries over what it holds for files with an unchanged modification
 * time and sends the rest through the shared cache to parse; it then replaces known_ and present_
 * together, so both describe the same walk. childActivity works on the list it is given and
 * touches none of that state.
 */
#include "sessions/AppSessionIndex.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "sessions/ForeignJson.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

namespace {

using foreignJson::flag;
using foreignJson::number;
using foreignJson::text;

// An element without an integer "prNumber" or a text "branch" is skipped on its own; a missing
// "url" is kept as empty.
std::vector<AppSessionIndex::PRLink> links(const json& object) {
    std::vector<AppSessionIndex::PRLink> out;
    auto it = object.find("prs");
    // One element that is not an object makes the whole value unusable.
    if (it == object.end() || !foreignJson::isListOfObjects(*it)) return out;
    for (const auto& item : *it) {
        // Hides the number() helper inside this loop. A value written as 12.0 or "12" is not an
        // integer here and drops the link.
        auto number = item.find("prNumber");
        auto branch = text(item, "branch");
        if (number == item.end() || !number->is_number_integer() || !branch) continue;
        out.push_back(AppSessionIndex::PRLink{number->get<std::int64_t>(), text(item, "url"), *branch});
    }
    return out;
}

bool isSessionFile(const std::string& name) { return name.starts_with("local_") && name.ends_with(".json"); }

}  // namespace

std::optional<AppSessionIndex::Entry> AppSessionIndex::parse(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto object = parseJSON(*bytes);
    if (!object || !object->is_object()) return std::nullopt;
    const json& o = *object;
    auto id = text(o, "sessionId");
    if (!id) return std::nullopt;

    // The file's times are in milliseconds, hence the divisions by 1000 below; with neither key
    // present the activity is 0.
    double activity = number(o, "lastActivityAt").value_or(number(o, "createdAt").value_or(0));
    double focus = number(o, "lastFocusedAt").value_or(0);

    Entry e;
    e.id = *id;
    e.cliSessionId = text(o, "cliSessionId");
    e.cwd = text(o, "cwd").value_or("");
    e.title = text(o, "title").value_or("Untitled session");
    e.lastActive = Date{activity / 1000};
    e.archived = flag(o, "isArchived");
    if (auto report = text(o, "lastTurnReport")) {
        std::string_view r(*report);
        // Cut at the first return mark before the length limit, so the 300 characters come from
        // the first piece only.
        if (auto cut = r.find(" \u23CE "); cut != std::string_view::npos) r = r.substr(0, cut);
        e.summary = prefixCharacters(r, 300);
    }
    e.prs = links(o);
    e.starred = flag(o, "isStarred");
    // With an activity of 5000 and a focus of 9000, lastActive is 5 and lastUsed is 9.
    e.lastUsed = Date{std::max(activity, focus) / 1000};
    auto spawned = o.find("spawnedFrom");
    if (spawned != o.end() && spawned->is_object()) e.parent = text(*spawned, "sessionId");
    // A fork's origin counts only when "spawnedFrom" gave no id.
    if (!e.parent) e.parent = text(o, "forkedFromSessionId");
    return e;
}

std::vector<AppSessionIndex::Entry> AppSessionIndex::refresh(const std::string& folder) {
    std::map<std::string, Known> fresh;
    std::set<std::string> names;
    bool walked = isDirectory(folder) && folders::walk(folder, [&](const folders::WalkedFile& f) {
                      if (!isSessionFile(f.name)) return;
                      // Drops the five characters of ".json". The name is noted before parsing, so
                      // present_ also holds files that give no entry.
                      names.insert(f.name.substr(0, f.name.size() - 5));
                      double stamp = static_cast<double>(f.seconds) + static_cast<double>(f.nanoseconds) / 1e9;
                      if (auto it = known_.find(f.path); it != known_.end() && it->second.stamp == stamp) {
                          // A file that gave no entry is carried over too, and is not tried again
                          // until its time changes.
                          fresh.emplace(f.path, it->second);
                          return;
                      }
                      // Counts files handed to the shared cache, whether or not it calls parse.
                      ++reads_;
                      auto entry = Sessions::appCache().value(f.path, [&] { return parse(f.path); });
                      fresh.emplace(f.path, Known{stamp, std::move(entry)});
                  });
    if (!walked) {
        known_.clear();
        // No set at all means the walk failed; an empty set means it found no session files.
        present_.reset();
        return {};
    }
    // Replacing the whole map is what forgets deleted files.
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
        // A session naming itself as parent is skipped, or it would count as its own child.
        if (e.archived || !e.parent || *e.parent == e.id) continue;
        Date when = e.lastUsed.value_or(e.lastActive);
        auto [it, added] = latest.emplace(*e.parent, when);
        if (!added && when > it->second) it->second = when;
    }
    return latest;
}

}  // namespace tolvar
