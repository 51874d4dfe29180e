#include "platform/OwnPages.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ProcFS.hpp"

namespace tolvar::ownPages {

namespace {

// One line of a maps listing: "start-end perms offset dev inode   path".
struct Mapping {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view perms;
    std::string_view path;  // empty for an anonymous mapping
};

// Calls `each` for every line that reads, until it returns false.
void forEachMapping(std::string_view maps, const std::function<bool(const Mapping&)>& each) {
    std::size_t from = 0;
    while (from < maps.size()) {
        std::size_t to = maps.find('\n', from);
        if (to == std::string_view::npos) to = maps.size();
        std::string_view line = maps.substr(from, to - from);
        from = to + 1;
        auto dash = line.find('-');
        auto space = line.find(' ');
        if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) continue;
        Mapping m;
        auto a = std::from_chars(line.data(), line.data() + dash, m.start, 16);
        auto b = std::from_chars(line.data() + dash + 1, line.data() + space, m.end, 16);
        if (a.ec != std::errc() || b.ec != std::errc() || a.ptr != line.data() + dash || b.ptr != line.data() + space ||
            m.end <= m.start)
            continue;
        m.perms = line.substr(space + 1, 4);
        auto slash = line.find('/');
        if (slash != std::string_view::npos) m.path = line.substr(slash);
        if (!each(m)) return;
    }
}

// The file of the mapping that holds this very function: the program's own.
std::string ownPath(std::string_view maps) {
    auto here = reinterpret_cast<std::uintptr_t>(&settle);
    std::string path;
    forEachMapping(maps, [&](const Mapping& m) {
        if (here < m.start || here >= m.end) return true;
        path = std::string(m.path);
        return false;
    });
    return path;
}

}  // namespace

void limitHeapArenas(int arenas) { (void)mallopt(M_ARENA_MAX, arenas); }

std::vector<CodeRange> codeRanges(std::string_view maps, std::string_view path) {
    std::vector<CodeRange> ranges;
    if (path.empty()) return ranges;
    forEachMapping(maps, [&](const Mapping& m) {
        if (m.perms == "r-xp" && m.path == path) ranges.push_back({m.start, m.end});
        return true;
    });
    return ranges;
}

std::size_t settle() {
    (void)malloc_trim(0);
    auto maps = procfs::readText("/proc/self/maps");
    if (!maps) return 0;
    std::size_t dropped = 0;
    // Code is never written, so dropping its pages loses nothing: the next call maps them again.
    for (const auto& range : codeRanges(*maps, ownPath(*maps))) {
        if (::madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED) == 0)
            dropped += range.end - range.start;
    }
    return dropped;
}

}  // namespace tolvar::ownPages
