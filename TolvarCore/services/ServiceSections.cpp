/*
 * Groups services into the sections shown to people. Always-on services linked by their needs,
 * directly or through one another, form a stack; those with no such link share one section, and
 * the on-demand ones come last. Links are positions in the always-on list, so a need that names an
 * on-demand service joins nothing. Each stack then gets its name and folder from its members, and
 * its ids are put in start order. Nothing is kept between calls.
 */
#include "services/ServiceSections.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "services/ServiceOrder.hpp"

namespace tolvar {

// A stack is identified by the service that starts first, so giving the stack another name keeps
// its id, while a change in start order can alter it.
std::string ServiceSection::id() const {
    switch (kind.what) {
        case Kind::Case::onDemand: return "on-demand";
        case Kind::Case::other: return "other";
        case Kind::Case::stack: break;
    }
    return "stack:" + (ids.empty() ? kind.name : ids.front());
}

namespace {

// The position among `members` of the service a need names; none for nothing or the asker itself.
std::optional<std::size_t> neededIndex(const std::string& need, std::size_t asker,
                                       const std::vector<Service>& members) {
    // The lookup yields a service, so its id is matched against the list again to get a position.
    // A service that needs itself gets none, and so can't hold up its own start.
    auto found = ServiceOrder::find(need, members);
    if (!found || found->id == members[asker].id) return std::nullopt;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].id == found->id) return i;
    return std::nullopt;
}

// Needed services first; within a cycle, configuration order.
std::vector<std::string> startOrder(const std::vector<Service>& members) {
    std::vector<bool> placed(members.size(), false);
    std::vector<std::string> ids;
    // Each round places the first service in the list whose needs are all placed, then looks again
    // from the top. If A needs C, and B and C need nothing, the order is B, C, A. A need that
    // matches no member counts as met.
    while (ids.size() < members.size()) {
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < members.size() && !next; ++i) {
            if (placed[i]) continue;
            bool ready = std::all_of(members[i].needs.begin(), members[i].needs.end(), [&](const std::string& need) {
                auto at = neededIndex(need, i, members);
                return !at || placed[*at];
            });
            if (ready) next = i;
        }
        // Nothing is ready only when what remains waits on a cycle. Forcing in the first unplaced
        // service means each round places one, so the loop ends.
        if (!next)
            for (std::size_t i = 0; i < members.size() && !next; ++i)
                if (!placed[i]) next = i;
        placed[*next] = true;
        ids.push_back(members[*next].id);
    }
    return ids;
}

// Empty parts are kept: "/srv/app" gives "", "srv" and "app", and the empty first part brings the
// leading slash back when the parts are joined.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t slash = path.find('/', from);
        parts.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return parts;
}

// Whole path parts are compared, not characters, so /srv/app and /srv/apple share /srv. Members
// without a directory have no say in the result.
std::optional<std::string> commonFolder(const std::vector<Service>& members, const std::string& userHome) {
    std::optional<std::vector<std::string>> common;
    for (const auto& member : members) {
        if (member.directory.empty()) continue;
        std::string directory = member.directory;
        // A trailing slash would leave an empty last part, and a stack named after its folder
        // could then end up with an empty name.
        if (directory.back() == '/') directory.pop_back();
        auto parts = components(directory);
        if (!common) {
            common = parts;
            continue;
        }
        std::size_t shared = 0;
        while (shared < common->size() && shared < parts.size() && (*common)[shared] == parts[shared]) ++shared;
        common->resize(shared);
    }
    if (!common) return std::nullopt;
    std::string folder = joined(*common, "/");
    std::string home = userHome;
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    // "/home" stands here where a Mac keeps its users' folders.
    if (folder.empty() || folder == "~" || folder == "/" || folder == home || folder == "/home") return std::nullopt;
    return folder;
}

std::vector<std::string> wordsOf(const std::string& name) { return piecesOf(name, ' '); }

// The word must open at least two names, ignoring case, and at least two names must have more than
// one word. "Shop API", "shop web" and "Mail" give "Shop". A first word of one character is no
// candidate, though its name still counts as a long one.
std::optional<std::string> commonFirstWord(const std::vector<Service>& members) {
    std::vector<std::string> candidates;
    int longNames = 0;
    for (const auto& member : members) {
        auto words = wordsOf(member.name);
        if (words.size() > 1) ++longNames;
        if (!words.empty() && characterCount(words.front()) > 1) candidates.push_back(words.front());
    }
    std::map<std::string, int> counts;  // ordered: a tie goes to the first in code-point order
    for (const auto& word : candidates) ++counts[foldCase(word)];
    std::optional<std::pair<std::string, int>> winner;
    for (const auto& [word, count] : counts)
        if (!winner || count > winner->second) winner = {word, count};
    if (!winner || winner->second < 2 || longNames < 2) return std::nullopt;
    // The winner is a case-folded key, so the spelling shown is taken from the first member that
    // uses the word.
    for (const auto& word : candidates)
        if (foldCase(word) == winner->first) return word;
    return std::nullopt;
}

// Picks the first member that no other member needs, such as a web front that needs an API. In a
// cycle each may be needed, and the first member stands in. The list must not be empty.
const Service& topService(const std::vector<Service>& members) {
    std::set<std::size_t> needed;
    for (std::size_t i = 0; i < members.size(); ++i)
        for (const auto& need : members[i].needs)
            if (auto at = neededIndex(need, i, members)) needed.insert(*at);
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!needed.count(i)) return members[i];
    return members.front();
}

std::string lastPathComponent(const std::string& folder) {
    auto slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

}  // namespace

std::vector<ServiceSection> ServiceSections::make(const std::vector<Service>& services) {
    return make(services, Paths::userHome());
}

std::vector<ServiceSection> ServiceSections::make(const std::vector<Service>& services, const std::string& userHome) {
    std::vector<Service> alwaysOn;
    for (const auto& service : services)
        if (!service.onDemand) alwaysOn.push_back(service);

    // Links go both ways so that a stack is found from whichever member comes first. If 0 and 1
    // both need 2, the walk from 0 reaches 2 and then 1.
    std::vector<std::set<std::size_t>> links(alwaysOn.size());
    for (std::size_t i = 0; i < alwaysOn.size(); ++i)
        for (const auto& need : alwaysOn[i].needs)
            if (auto at = neededIndex(need, i, alwaysOn)) {
                links[i].insert(*at);
                links[*at].insert(i);
            }

    std::vector<ServiceSection> sections;
    std::vector<std::string> others;
    std::vector<bool> placed(alwaysOn.size(), false);
    for (std::size_t start = 0; start < alwaysOn.size(); ++start) {
        if (placed[start]) continue;
        std::vector<std::size_t> group{start};
        placed[start] = true;
        // The group grows while it is walked, so it is read by index: push_back may move its
        // storage. Marking a service as placed when it is added keeps it from entering twice.
        for (std::size_t next = 0; next < group.size(); ++next)
            for (std::size_t linked : links[group[next]])
                if (!placed[linked]) {
                    placed[linked] = true;
                    group.push_back(linked);
                }
        if (group.size() == 1) {
            others.push_back(alwaysOn[start].id);
            continue;
        }
        // The walk leaves the members in the order they were found. Sorting restores configuration
        // order, which start order, naming and the top service use to settle ties.
        std::sort(group.begin(), group.end());
        std::vector<Service> members;
        for (std::size_t i : group) members.push_back(alwaysOn[i]);
        auto folder = commonFolder(members, userHome);
        std::string name;
        // A shared first word wins over the folder's name, and the top service's name is the last
        // resort. The folder is stored in the section even when it didn't give the name.
        if (auto word = commonFirstWord(members))
            name = *word;
        else if (folder)
            name = lastPathComponent(*folder);
        else
            name = topService(members).name;
        sections.push_back(ServiceSection{ServiceSection::Kind::stack(name, folder), startOrder(members)});
    }
    if (!others.empty()) sections.push_back(ServiceSection{ServiceSection::Kind::other(), others});
    std::vector<std::string> onDemand;
    for (const auto& service : services)
        if (service.onDemand) onDemand.push_back(service.id);
    if (!onDemand.empty()) sections.push_back(ServiceSection{ServiceSection::Kind::onDemand(), onDemand});
    return sections;
}

}  // namespace tolvar
