/*
 * A map from item id to the time of its first announcement decides when something may be tidied. A
 * round drops ids that no longer qualify, stamps new ones and picks out those whose notice has
 * run. It changes memory only, so a caller loads before it and saves after it, or the notice
 * starts over next time.
 */
#include "cleanup/TidySoon.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Rounding.hpp"

namespace tolvar {

// These texts also form the prefix of every id that round matches, so changing one would cut
// stored announcements off from their kind.
TOLVAR_ENUM_TEXTS(TidySoon::Item::Kind, {TidySoon::Item::Kind::session, "session"},
                  {TidySoon::Item::Kind::worktree, "worktree"})

void to_json(json& j, const TidySoon::Item& item) { writeFields(j, item); }
void from_json(const json& j, TidySoon::Item& item) { readFields(j, item); }

// Only the first colon splits: "worktree:/a:b" gives "/a:b".
std::string TidySoon::Item::key() const {
    auto colon = id.find(':');
    return colon == std::string::npos ? std::string() : id.substr(colon + 1);
}

namespace {

// An empty "warned" object decodes to a valid value, while a missing or malformed one gives
// nothing. save relies on that difference to tell an empty store from a damaged one.
std::optional<TidySoon> decodeWarned(std::string_view text) {
    auto j = parseJSON(text);
    if (!j || !j->is_object()) return std::nullopt;
    auto warned = j->find("warned");
    if (warned == j->end()) return std::nullopt;
    auto read = decodeJSON<std::map<std::string, double>>(*warned);
    if (!read) return std::nullopt;
    return TidySoon{std::move(*read)};
}

}  // namespace

TidySoon TidySoon::load(const std::string& path) {
    auto text = readFile(path);
    if (!text) return {};
    return decodeWarned(*text).value_or(TidySoon{});
}

Outcome TidySoon::save(const std::string& path) const {
    json j = {{"warned", warned}};
    auto text = dumpJSON(j);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a date the file cannot hold");
    // A file that does not read is kept aside, and one that cannot be read is not written over.
    return writeStore(path, *text, [](std::string_view bytes) { return decodeWarned(bytes).has_value(); });
}

TidySoon::Round TidySoon::round(Item::Kind kind, const std::vector<std::string>& due,
                                const std::vector<std::string>& soon, Date now) {
    std::string prefix = std::string(enumText(kind)) + ":";
    std::set<std::string> live(due.begin(), due.end());
    live.insert(soon.begin(), soon.end());
    // An item that stopped qualifying starts a new day of notice when it comes back.
    std::erase_if(warned,
                  [&](const auto& entry) { return entry.first.starts_with(prefix) && !live.count(entry.first); });

    Round r;
    auto stamp = [&](const std::string& id) {
        // emplace keeps an existing time, so repeated rounds do not postpone an item, and an id in
        // both lists is announced once.
        if (warned.emplace(id, now.seconds).second) r.fresh.push_back(id);
    };
    for (const auto& id : due) stamp(id);
    for (const auto& id : soon) stamp(id);
    // Every due id was stamped above, so at() finds it. An item announced at 1000 is ready from
    // 87400. Time spent in soon counts towards the notice, but an item has to be due to become
    // ready.
    for (const auto& id : due)
        if (now.seconds - warned.at(id) >= noticeSeconds) r.ready.insert(id);
    return r;
}

Date TidySoon::earliest(const std::string& id, Date now) const {
    auto it = warned.find(id);
    return Date{(it == warned.end() ? now.seconds : it->second) + noticeSeconds};
}

// If the item still qualifies, the next round announces it afresh with a full day's wait.
void TidySoon::forget(const std::string& id) { warned.erase(id); }

std::string TidySoon::text(const std::vector<Item>& items, Date now) {
    long sessions =
        std::count_if(items.begin(), items.end(), [](const Item& i) { return i.kind == Item::Kind::session; });
    long worktrees = static_cast<long>(items.size()) - sessions;
    std::vector<std::string> parts;
    if (sessions > 0)
        parts.push_back(std::to_string(sessions) + " Claude Code session" + (sessions == 1 ? "" : "s") +
                        " (archived, restorable)");
    if (worktrees > 0)
        parts.push_back(std::to_string(worktrees) + " merged worktree" + (worktrees == 1 ? "" : "s") +
                        " (removed; branch and conversation kept, WORK-LOG.md has the command that brings it back)");
    Date first = now;
    // min_element on an empty list would return the end, which must not be dereferenced.
    if (!items.empty())
        first = std::min_element(items.begin(), items.end(), [](const Item& a, const Item& b) {
                    return a.due < b.due;
                })->due;
    double d = first - now;
    // Anything under 1.5 days, past dates included, reads as tomorrow; 259200 seconds reads as "in
    // about 3 days".
    std::string when = d < 129600
                           ? "tomorrow at the earliest"
                           : "in about " + std::to_string(static_cast<long long>(roundAway(d / 86400))) + " days";
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " and ") + part;
    return "Tidying soon, " + when + ": " + joined + ". To keep any of them: Tolvar's menu \u2192 Tidying soon.";
}

}  // namespace tolvar
