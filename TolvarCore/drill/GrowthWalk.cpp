/*
 * Measures a folder tree in one pass and finds the sub-path where its new bytes gather. measure
 * works through its own stack of folders instead of recursing, and adds each counted file to the
 * totals and to every ancestor path kept in parts. leaf reads the disk no more: it runs descend
 * over parts, once or twice, so its answer can't go deeper than the depth given to measure.
 */
#include "drill/GrowthWalk.hpp"

#include <fcntl.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "drill/GrowthLeaf.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"

namespace tolvar {

namespace {

// A folder still to be read. components is its path below the top, cut at the depth limit, so
// deeper files count towards the last ancestor kept.
struct Pending {
    std::string folder;
    std::vector<std::string> components;
};

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += "/";
        out += parts[i];
    }
    return out;
}

// Steps from the top into the child with the most new bytes while that child holds at least
// `share` of its parent's. With share 0.6 and 100 new bytes, "a" with 80 passes, and "a/b" with 50
// passes too, as its bar is 48. The result is "" when no first step passes.
std::string descend(const std::map<std::string, GrowthWalk::Part>& parts, std::int64_t total, double share,
                    bool stopAt95) {
    std::string current;
    for (;;) {
        const std::size_t depth = current.empty() ? 0 : piecesOf(current, '/').size();
        const std::string prefix = current.empty() ? "" : current + "/";
        const std::pair<const std::string, GrowthWalk::Part>* best = nullptr;
        for (const auto& item : parts) {
            // The slash in the prefix keeps "a" from taking in "ab/c". The depth test below then
            // leaves only direct children.
            if (!prefix.empty() && item.first.rfind(prefix, 0) != 0) continue;
            if (piecesOf(item.first, '/').size() != depth + 1) continue;
            if (best == nullptr || item.second.new_ > best->second.new_) best = &item;
        }
        if (best == nullptr) return current;
        const double bestNew = static_cast<double>(best->second.new_);
        if (bestNew < share * static_cast<double>(total)) return current;
        // When nearly everything sits in one child, the parent is the better name: with 80 in "a"
        // and 78 in "a/b", the bar is 76 and the answer stays "a". The top itself is never chosen
        // this way.
        if (stopAt95 && bestNew >= 0.95 * static_cast<double>(total) && !current.empty()) return current;
        current = best->first;
        total = best->second.new_;
        if (total <= 0) return current;
    }
}

}  // namespace

GrowthWalk GrowthWalk::measure(const std::string& path, Date since, bool shallow, int depth, Date deadline,
                               const std::function<Date()>& clock) {
    GrowthWalk walk;
    auto top = entryStatus(AT_FDCWD, path.c_str());
    if (!top) return walk;
    // The times compared are whole seconds, so `since` is cut down to match: from 100.7, a file
    // changed at 100 still counts as new.
    const auto sinceSeconds = static_cast<std::int64_t>(std::trunc(since.seconds));
    if (top->type != EntryStatus::Type::folder) {
        walk.allocated = top->allocated;
        walk.privateBytes = privateSize(path).value_or(top->allocated);
        // The change time also catches a file that arrived with an old modification time, such as
        // one unpacked from an archive.
        walk.new_ = std::max(top->modified, top->changed) >= sinceSeconds ? top->allocated : 0;
        walk.lastRead = Date{static_cast<double>(std::max(top->accessed, top->modified))};
        return walk;
    }

    DirectoryWalker walker;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seenLinks;  // hard-linked files already counted
    std::int64_t lastRead = 0;
    long taken = 0;
    const auto maxDepth = static_cast<std::size_t>(std::max(depth, 0));
    std::vector<Pending> stack{{path, {}}};
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        // The first look comes at folder 64, so a smaller tree is finished even when the deadline
        // has passed. On a stop, the folder just taken goes unread.
        if (++taken % clockEvery == 0 && clock() >= deadline) {
            walk.partial = true;
            break;
        }
        walker.list(current.folder, [&](int fd, const DirectoryWalker::Entry& entry) {
            if (entry.name.empty()) return;
            std::string name(entry.name);
            auto status = entryStatus(fd, name.c_str());
            if (!status) return;
            // The walk stays on the file system it started on: what is mounted below (a bind mount
            // of the person's own folder included) is neither measured nor offered.
            if (!status->onMountOf(*top)) return;
            auto components = current.components;
            if (components.size() < maxDepth) components.push_back(name);
            if (status->type == EntryStatus::Type::folder) {
                if (!shallow) stack.push_back({current.folder + "/" + name, std::move(components)});
                return;
            }
            if (status->type == EntryStatus::Type::other) return;
            // A file with several links counts once, under the first name met. Single-link files
            // skip the set, which keeps it small.
            if (status->links >= 2 && !seenLinks.insert({status->device, status->inode}).second) return;
            const std::int64_t changed = std::max<std::int64_t>({status->modified, status->changed, 0});
            const bool isNew = changed >= sinceSeconds;
            walk.allocated += status->allocated;
            // Files with more links add nothing to the private bytes, because removing one name
            // frees no space while another remains.
            if (status->links < 2) {
                std::optional<std::int64_t> own;
                if (status->type == EntryStatus::Type::file) own = privateSizeAt(fd, name.c_str());
                walk.privateBytes += own.value_or(status->allocated);
            }
            if (isNew) walk.new_ += status->allocated;
            lastRead = std::max({lastRead, status->accessed, status->modified});
            // With depth 2, the file "a/b/c/f" adds to "a" and "a/b". Parts therefore overlap and
            // must not be summed across levels.
            for (std::size_t n = 1; n <= components.size(); ++n) {
                auto& part = walk.parts[join(components, n)];
                part.allocated += status->allocated;
                if (isNew) part.new_ += status->allocated;
            }
        });
    }
    // Stays unset when no counted file gave a time, as in an empty folder.
    if (lastRead > 0) walk.lastRead = Date{static_cast<double>(lastRead)};
    return walk;
}

// The first descent goes as deep as the share allows, then the path is searched from its deepest
// component upwards and cut after a rebuildable name. If "node_modules" is such a name,
// "app/node_modules/x" gives "app/node_modules". Otherwise a second descent applies the 95% stop.
std::string GrowthWalk::leaf(double share) const {
    if (new_ < 1) return "";
    auto plain = descend(parts, new_, share, false);
    if (!plain.empty()) {
        auto components = piecesOf(plain, '/');
        for (std::size_t i = components.size(); i-- > 0;)
            if (GrowthVerdict::rebuildableNames().count(components[i])) return join(components, i + 1);
    }
    return descend(parts, new_, share, true);
}

}  // namespace tolvar
