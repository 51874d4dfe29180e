/*
 * Condenses the drill's findings: groupCopies folds grown paths that differ just in random-looking
 * tags into one finding, olderVersions searches around them for superseded versions, and isKept
 * tells whether a rule spares a finding as the newest of its kind. They rest on two name parsers:
 * stem cuts off a tag, and version splits a name into dotted numbers and a template. Findings of
 * other kinds pass through groupCopies unchanged and are ignored by the other two. The input is
 * never altered; results are new leaves.
 */
#include "drill/GrowthDrillCopies.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "drill/DiskRule.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthWalk.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"

namespace tolvar {

namespace {

constexpr double bytesPerGB = 1073741824.0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Split at every "/", empty pieces kept (so a leading "/" survives a join).
std::vector<std::string> allPieces(std::string_view path) {
    // "/a/b" gives "", "a" and "b", and joining all three restores "/a/b". Dropping the empty
    // first piece would turn absolute paths into relative ones.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        pieces.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return pieces;
        start = slash + 1;
    }
}

std::string joinFirst(const std::vector<std::string>& pieces, std::size_t count) {
    std::string out;
    // A count beyond the end joins everything. The first two pieces of "/a/b" give "/a".
    for (std::size_t i = 0; i < count && i < pieces.size(); ++i) {
        if (i > 0) out += "/";
        out += pieces[i];
    }
    return out;
}

// The names in a folder, in a fixed order (by name) so every run reads them alike; none when it
// cannot be listed.
std::optional<std::vector<std::string>> listed(const std::string& folder) {
    DirectoryWalker walker;
    std::vector<std::string> names;
    if (!walker.list(folder, [&](int, const DirectoryWalker::Entry& e) { names.emplace_back(e.name); }))
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

std::int64_t modifiedSeconds(const std::string& path) {
    auto status = entryStatus(AT_FDCWD, path.c_str());
    // An entry whose status cannot be read counts as 0, so it does not pass for newer than one
    // with a normal date.
    return status ? status->modified : 0;
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash);
}

std::string lastOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Needs a group with at least one member, since split[0] and order[0] are read unchecked;
// groupCopies calls it with two or more.
GrowthLeaf copiesOf(const std::vector<const GrowthLeaf*>& group, const std::string& home) {
    std::vector<std::vector<std::string>> split;
    for (const auto* member : group) split.push_back(allPieces(member->path));
    // Counts the leading pieces shared by all members. For "/a/App-1a2b3/x" and "/a/App-9z8y7/x"
    // that is two, "" and "a", so the folder is "/a" and the piece at index 2 is where the copies
    // part. Equal keys mean equal piece counts, so the pieces run out only when all paths are
    // identical.
    std::size_t common = 0;
    for (;; ++common) {
        bool same = common < split[0].size();
        for (std::size_t m = 1; same && m < split.size(); ++m)
            same = common < split[m].size() && split[m][common] == split[0][common];
        if (!same) break;
    }
    const std::string folder = joinFirst(split[0], common);
    const std::string shown = split[0].size() > common ? GrowthDrill::stem(split[0][common]) : lastOf(folder);

    std::vector<std::size_t> order(group.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Most recently read first. A member with no read date gets a date far in the past and sorts
    // last; ties keep the order of the findings.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return group[a]->lastRead.value_or(Date{-1e300}) > group[b]->lastRead.value_or(Date{-1e300});
    });

    GrowthLeaf leaf;
    // Built from the folder and the stem, not from the members or their number, so the id survives
    // a copy being added or removed while those two stay the same.
    leaf.id = GrowthDrill::stableID(folder + "/" + shown + "*");
    leaf.kind = GrowthLeaf::Kind::copies;
    leaf.path = folder;
    leaf.name = std::to_string(group.size()) + " copies of " + shown + " in " + GrowthDrill::displayName(folder, home);
    bool allGrew = true;
    double grew = 0;
    for (const auto* member : group) {
        leaf.gb += member->gb;
        leaf.newGB += member->newGB;
        if (member->grewGB)
            grew += *member->grewGB;
        else
            allGrew = false;
    }
    // Set only when every member knows its growth, since a sum over some of them would understate
    // the total.
    if (allGrew) leaf.grewGB = grew;
    std::vector<std::string> members;
    // A member is the folder where the copies part, not the deeper path that was found:
    // "/a/App-1a2b3" for "/a/App-1a2b3/x".
    for (std::size_t i : order)
        members.push_back(split[i].size() > common ? folder + "/" + split[i][common] : group[i]->path);
    leaf.members = std::move(members);
    leaf.lastRead = group[order[0]]->lastRead;
    return leaf;
}

struct Versioned {
    std::string name;
    GrowthDrill::Version version;
};

// The folder whose last component carries a version: the path or one of its three parents.
std::string versionedFolder(const std::string& path) {
    std::string current = path;
    // Climbs at most three times: "/h/apps/1.2.0/bin/x" ends at "/h/apps/1.2.0". When no version
    // turns up, the third parent is returned all the same, so the caller has to test the result
    // again.
    for (int i = 0; i < 3 && !GrowthDrill::version(lastOf(current)); ++i) current = parentOf(current);
    return current;
}

}  // namespace

namespace GrowthDrill {

std::string stem(std::string_view name) {
    auto separator = name.find_last_of("._-");
    if (separator == std::string_view::npos) return std::string(name);
    auto tag = name.substr(separator + 1);
    // A tag has five or more ASCII letters and digits and, by the tests below, a digit or both
    // letter cases. "App-1a2b3" becomes "App". "my-cache" stays whole because "cache" looks like a
    // word, and "app-1.2" stays because its last tag is just "2".
    if (tag.size() < 5 || !std::all_of(tag.begin(), tag.end(), isAsciiAlnum)) return std::string(name);
    const bool digit = std::any_of(tag.begin(), tag.end(), isDigit);
    const bool upper = std::any_of(tag.begin(), tag.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool lower = std::any_of(tag.begin(), tag.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!digit && !(upper && lower)) return std::string(name);
    return std::string(name.substr(0, separator));
}

std::string copyKey(std::string_view path) {
    auto pieces = allPieces(path);
    // Tags are cut at every level, so "/a/App-1a2b3/x" and "/a/App-9z8y7/x" share the key
    // "/a/App/x". The key serves for grouping and need not exist on disk.
    for (auto& piece : pieces) piece = stem(piece);
    return joinFirst(pieces, pieces.size());
}

std::optional<Version> version(std::string_view name) {
    // The first run of digits followed by "." and a digit starts the dotted number; it takes every
    // further "." and digits after it.
    for (std::size_t i = 0; i < name.size();) {
        if (!isDigit(name[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && isDigit(name[end])) ++end;
        // A run of digits without a dotted part is passed over whole and the search goes on:
        // "python3" has no version, and in "x86 1.2" the number is 1.2.
        if (end + 1 >= name.size() || name[end] != '.' || !isDigit(name[end + 1])) {
            i = end;
            continue;
        }
        while (end + 1 < name.size() && name[end] == '.' && isDigit(name[end + 1])) {
            ++end;
            while (end < name.size() && isDigit(name[end])) ++end;
        }
        Version v;
        for (const auto& piece : piecesOf(name.substr(i, end - i), '.')) {
            std::int64_t number = 0;
            auto [ptr, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
            if (error == std::errc() && ptr == piece.data() + piece.size()) v.numbers.push_back(number);
        }
        // The template is what two versions of one thing have in common. "Tool 1.2.10 (build 7)"
        // gives the numbers 1, 2, 10 and, once the brackets are emptied below, "Tool # ()".
        std::string templ = std::string(name.substr(0, i)) + "#" + std::string(name.substr(end));
        // Adding 2 steps over the "()" just written, so the loop moves forward. An opening bracket
        // that is never closed is left as it stands.
        for (std::size_t open = templ.find('('); open != std::string::npos; open = templ.find('(', open + 2)) {
            auto close = templ.find(')', open);
            if (close == std::string::npos) break;
            templ.replace(open, close - open + 1, "()");
        }
        v.templateName = std::move(templ);
        return v;
    }
    return std::nullopt;
}

std::vector<GrowthLeaf> groupCopies(const std::vector<GrowthLeaf>& findings, const std::string& home) {
    std::vector<GrowthLeaf> out;
    std::vector<std::string> keys;  // in order of first appearance
    // Holds pointers into the caller's findings, which stay valid because that vector is not
    // changed here. The map sorts by key, so the separate list of keys is what preserves the order
    // of the findings.
    std::map<std::string, std::vector<const GrowthLeaf*>> groups;
    for (const auto& finding : findings) {
        if (finding.kind != GrowthLeaf::Kind::grew) {
            out.push_back(finding);
            continue;
        }
        auto key = copyKey(finding.path);
        auto& group = groups[key];
        if (group.empty()) keys.push_back(key);
        group.push_back(&finding);
    }
    // Grown findings come after all other kinds in the result, and a group of one is passed on as
    // it was.
    for (const auto& key : keys) {
        const auto& group = groups[key];
        if (group.size() == 1)
            out.push_back(*group[0]);
        else
            out.push_back(copiesOf(group, home));
    }
    return out;
}

std::vector<GrowthLeaf> olderVersions(const std::vector<GrowthLeaf>& findings, const std::string& home) {
    constexpr std::size_t measuredAtMost = 8;
    std::set<std::pair<std::string, std::string>> handled;
    std::vector<GrowthLeaf> out;
    for (const auto& finding : findings) {
        if (finding.kind != GrowthLeaf::Kind::grew) continue;
        const std::string versioned = versionedFolder(finding.path);
        std::vector<std::string> folders;
        // Two places are searched: the folder around the versioned one, for its siblings, and then
        // the finding's own contents. For "/h/apps/1.2.0/bin" these are "/h/apps" and the path
        // itself.
        if (versioned.size() > home.size() && version(lastOf(versioned))) folders.push_back(parentOf(versioned));
        folders.push_back(finding.path);
        for (const auto& folder : folders) {
            if (folder.size() <= home.size()) continue;
            auto names = listed(folder);
            if (!names) continue;
            std::vector<std::string> templates;  // in order of first appearance
            std::map<std::string, std::vector<Versioned>> byTemplate;
            for (const auto& name : *names) {
                auto v = version(name);
                if (!v) continue;
                auto& group = byTemplate[v->templateName];
                if (group.empty()) templates.push_back(v->templateName);
                group.push_back({name, *v});
            }
            for (const auto& templ : templates) {
                const auto& group = byTemplate[templ];
                // Several findings can lead to the same folder, and each template there is
                // reported once. The pair is recorded before measuring, so a group dropped later
                // for its size is not measured again.
                if (group.size() < 2 || !handled.insert({folder, templ}).second) continue;
                const Versioned* newest = &group[0];
                for (const auto& entry : group)
                    if (newest->version.numbers < entry.version.numbers) newest = &entry;
                std::vector<std::string> older;
                for (const auto& entry : group)
                    if (entry.name != newest->name && entry.version.numbers != newest->version.numbers)
                        older.push_back(entry.name);
                if (older.empty()) continue;
                // Limits the cost, since each walk below runs without a deadline. The names are
                // sorted, so the first eight by name remain, and the finding's count and size
                // cover just these.
                if (older.size() > measuredAtMost) older.resize(measuredAtMost);
                std::int64_t allocated = 0, privateBytes = 0;
                std::vector<std::string> members;
                for (const auto& name : older) {
                    members.push_back(folder + "/" + name);
                    // Measured to the end: no deadline, no split by part.
                    auto walk = GrowthWalk::measure(members.back(), Date{0}, false, 0, Date::latest());
                    allocated += walk.allocated;
                    privateBytes += walk.privateBytes;
                }
                const double gb = static_cast<double>(allocated) / bytesPerGB;
                // Less than half a gigabyte in total is not reported.
                if (gb < 0.5) continue;
                GrowthLeaf leaf;
                leaf.id = stableID(folder + "|" + templ);
                leaf.kind = GrowthLeaf::Kind::olderVersions;
                // The path is the folder that holds the versions, the newest included; the older
                // ones are listed in members alone.
                leaf.path = folder;
                leaf.name = std::to_string(members.size()) + " older version" + (members.size() == 1 ? "" : "s") +
                            " next to " + newest->name;
                leaf.gb = gb;
                leaf.privateGB = static_cast<double>(privateBytes) / bytesPerGB;
                leaf.newGB = 0;
                leaf.members = std::move(members);
                out.push_back(std::move(leaf));
            }
        }
    }
    return out;
}

bool isKept(const GrowthLeaf& finding, const DiskRule& rule, const std::string& matchedFolder) {
    if (!rule.keep || finding.kind != GrowthLeaf::Kind::grew) return false;
    if (finding.path == matchedFolder) return true;
    std::string name;
    if (finding.path.size() > matchedFolder.size() + 1 && startsWith(finding.path, matchedFolder + "/")) {
        auto rest = std::string_view(finding.path).substr(matchedFolder.size() + 1);
        // The first component below the matched folder is the copy or version being judged: for
        // "/h/X/App-1a2b3/y" matched at "/h/X" it is "App-1a2b3".
        name = std::string(rest.substr(0, rest.find('/')));
    }
    auto names = listed(matchedFolder);
    if (!names) return false;
    if (*rule.keep == DiskRule::Keep::newestCopy) {
        const auto mine = modifiedSeconds(matchedFolder + "/" + name);
        const auto myStem = stem(name);
        for (const auto& other : *names)
            if (other != name && stem(other) == myStem && modifiedSeconds(matchedFolder + "/" + other) > mine)
                return false;
        return true;
    }
    auto mine = version(name);
    // A name without a version cannot be ranked, so this rule does not keep it.
    if (!mine) return false;
    for (const auto& other : *names) {
        auto theirs = version(other);
        // Only names with the same template compete: "app-2.0" does not displace "tool-1.0". Equal
        // numbers leave both kept.
        if (theirs && theirs->templateName == mine->templateName && mine->numbers < theirs->numbers) return false;
    }
    return true;
}

}  // namespace GrowthDrill

}  // namespace tolvar
