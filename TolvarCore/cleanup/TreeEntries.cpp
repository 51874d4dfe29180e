/*
 * Walks a folder tree depth first, and reads name extensions and modification times.
 * eachEntryBelow checks the top folder and hands over to walkFolder, which lists one folder to its
 * end through a DirectoryWalker shared by the whole walk, then shows each entry to the visitor and
 * descends where told to. A stop travels back up as false through each level of the recursion.
 */
#include "cleanup/TreeEntries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

// Settles a kind the listing left unknown. Not following links matters here: a link to a folder
// must come out as a link, or the walk would enter it.
DirectoryWalker::Kind kindAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DirectoryWalker::Kind::unknown;
    if (S_ISDIR(st.st_mode)) return DirectoryWalker::Kind::folder;
    if (S_ISLNK(st.st_mode)) return DirectoryWalker::Kind::link;
    if (S_ISREG(st.st_mode)) return DirectoryWalker::Kind::file;
    return DirectoryWalker::Kind::other;
}

// False once the visitor asked to stop.
bool walkFolder(DirectoryWalker& walker, const std::string& path, const std::string& relative,
                const std::function<TreeStep(const TreeEntry&)>& visit) {
    struct Met {
        std::string name;
        DirectoryWalker::Kind kind;
    };
    // Names are copied and the listing is finished before the first visit, so the recursion never
    // calls the shared walker from inside its own callback.
    std::vector<Met> met;
    walker.list(path, [&](int folderFd, const DirectoryWalker::Entry& e) {
        auto kind = e.kind == DirectoryWalker::Kind::unknown ? kindAt(folderFd, std::string(e.name)) : e.kind;
        met.push_back(Met{std::string(e.name), kind});
    });
    for (const auto& m : met) {
        std::string rel = relative.empty() ? m.name : relative + "/" + m.name;
        // The name is a view into `met`: a visitor that keeps it beyond its call must copy it.
        TreeEntry entry{rel, std::string_view(m.name), m.kind};
        auto step = visit(entry);
        if (step == TreeStep::stop) return false;
        if (step == TreeStep::next && m.kind == DirectoryWalker::Kind::folder &&
            !walkFolder(walker, joinPath(path, m.name), rel, visit))
            return false;
    }
    return true;
}

}  // namespace

std::string_view pathExtension(std::string_view name) {
    // "a.tar.gz" gives "gz"; "name." and "name" both give an empty view.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

namespace {

std::optional<Date> modifiedAt(int fd, const char* name) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return Date{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

}  // namespace

std::optional<Date> modifiedAt(const std::string& path) { return modifiedAt(AT_FDCWD, path.c_str()); }

std::optional<Date> newestChange(const std::string& folder) {
    std::optional<Date> newest = modifiedAt(folder);
    DirectoryWalker walker;
    walker.list(folder, [&](int fd, const DirectoryWalker::Entry& e) {
        std::string name(e.name);
        // When the folder's own date can't be read, the first readable entry sets the start value.
        if (auto d = modifiedAt(fd, name.c_str()); d && (!newest || *d > *newest)) newest = d;
    });
    return newest;
}

bool eachEntryBelow(const std::string& folder, const std::function<TreeStep(const TreeEntry&)>& visit) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DirectoryWalker walker;
    // The walk's own result is dropped: a walk the visitor stopped still returns true.
    walkFolder(walker, folder, "", visit);
    return true;
}

}  // namespace tolvar
