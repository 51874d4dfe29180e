/*
 * Names the files a git answer rests on and records how each stands, as text marks that GitAnswers
 * compares. layout finds a repository's own and shared folders, base stamps the program,
 * configuration and ignore files, and addRefs, addHistory and addTree extend a list for particular
 * questions. discovery, worktreeList and ignoreRules build whole lists from these. A result of
 * none or false means the files could not all be named, and the answer must then not be kept.
 * Missing files are stamped as well, so that their appearing counts as a change.
 */
#include "foundation/GitStamps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "foundation/Files.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"

extern char** environ;

namespace tolvar::GitStamps {

namespace {

constexpr std::size_t configLimit = 1u << 20;
// Bounds the chain of refs naming other refs, so that two naming each other cannot loop forever.
constexpr int symbolicDepth = 5;

// git takes its repository, configuration, index, ignore and history files from variables too:
// with one set that is not known to leave the answers alone (connections, identities, editors,
// traces), which files an answer rests on is not known.
bool gitVariablesSet() {
    // Worked out once per process; a variable set later is not noticed.
    static const bool set = [] {
        static constexpr std::string_view harmless[] = {"GIT_OPTIONAL_LOCKS=",
                                                        "GIT_TERMINAL_PROMPT=",
                                                        "GIT_SSL_",
                                                        "GIT_HTTP_",
                                                        "GIT_CURL_",
                                                        "GIT_PROXY_",
                                                        "GIT_SSH",
                                                        "GIT_ASKPASS=",
                                                        "GIT_AUTHOR_",
                                                        "GIT_COMMITTER_",
                                                        "GIT_EDITOR=",
                                                        "GIT_SEQUENCE_EDITOR=",
                                                        "GIT_PAGER=",
                                                        "GIT_TRACE"};
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            if (!entry.starts_with("GIT_")) continue;
            // An entry ending in "=" fits that one variable, the others fit a whole family:
            // "GIT_SSH" also covers GIT_SSH_COMMAND. GIT_DIR fits none, so it makes the result
            // true.
            if (std::none_of(std::begin(harmless), std::end(harmless),
                             [&](std::string_view h) { return entry.starts_with(h); }))
                return true;
        }
        return false;
    }();
    return set;
}

std::string timeText(std::int64_t seconds, std::int64_t nanoseconds) {
    char text[48];
    // The fraction is padded to nine digits: 12 seconds and 5 nanoseconds give "12.000000005".
    // Without the padding changedAt would read 12.5.
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(seconds),
                  static_cast<long long>(nanoseconds));
    return text;
}

// The value of a "<key> = <value>" line of a configuration file when its key is `key` (lower case).
std::optional<std::string> valueOf(const std::string& line, std::string_view key) {
    // The key is matched in a lower-case copy, but the value is cut from the original line because
    // case matters in paths. A longer key that merely starts with `key` fails the "=" test.
    const std::string low = lowercased(trimmed(line));
    if (!low.starts_with(key)) return std::nullopt;
    const std::string rest = trimmed(std::string_view(low).substr(key.size()));
    if (!rest.starts_with("=")) return std::nullopt;
    std::string value = trimmed(std::string_view(line).substr(line.find('=') + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Returns the whole trimmed text, so it suits files holding a single line. Missing, unreadable,
// over 64 KiB and blank all give "", and callers treat them alike.
std::string firstLineOf(const std::string& path) {
    auto text = readFile(path, 64u << 10);
    if (!text) return "";
    return trimmed(*text);
}

// A relative value is resolved from `folder`: "../.git/modules/s" in /r/s becomes
// /r/.git/modules/s. When the real path cannot be had the joined one is used, so there is still a
// path to stamp.
std::string againstFolder(const std::string& value, const std::string& folder) {
    if (value.starts_with("/")) return value;
    return folders::realPath(joinPath(folder, value)).value_or(joinPath(folder, value));
}

// In a linked worktree HEAD and a few ref families belong to that tree alone, while the rest, such
// as refs/heads/main, are shared through commonDir.
std::string refFile(const Layout& layout, const std::string& name) {
    const bool own = name == "HEAD" || name.starts_with("refs/worktree/") || name.starts_with("refs/bisect/") ||
                     name.starts_with("refs/rewritten/");
    return joinPath(own ? layout.gitDir : layout.commonDir, name);
}

// A running hash that depends on order. The 0xff after each text marks its end, so "ab", "c" and
// "a", "bc" do not feed in the same bytes.
struct Fold {
    std::uint64_t hash = 1469598103934665603ULL;
    void take(std::string_view text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
        hash ^= 0xff;
        hash *= 1099511628211ULL;
    }
};

}  // namespace

std::optional<Layout> layout(const std::string& folder) {
    const std::string dotGit = joinPath(folder, ".git");
    auto info = fileInfo(dotGit);
    Layout l;
    if (info && info->kind == FileInfo::Kind::folder) {
        l.gitDir = dotGit;
    } else if (info && info->kind == FileInfo::Kind::regular) {
        const std::string text = firstLineOf(dotGit);
        // Linked worktrees and submodules have a regular .git file reading "gitdir: <path>"; the
        // seven characters of "gitdir:" are cut off.
        if (!text.starts_with("gitdir:")) return std::nullopt;
        l.gitDir = againstFolder(trimmed(std::string_view(text).substr(7)), folder);
    } else if (!info && fileExists(joinPath(folder, "HEAD")) && isDirectory(joinPath(folder, "objects"))) {
        l.gitDir = folder;
    } else {
        return std::nullopt;
    }
    // Without a commondir file both folders are the same. In /r/.git/worktrees/w that file usually
    // holds "../..", which leads to /r/.git.
    l.commonDir = l.gitDir;
    const std::string common = firstLineOf(joinPath(l.gitDir, "commondir"));
    if (!common.empty()) l.commonDir = againstFolder(common, l.gitDir);
    return l;
}

// Reads like "f 12.000000005 120 42": kind, modification time, size and inode. changedAt relies on
// the time standing second, so the two must change together.
std::string markOf(const std::string& path) {
    auto info = fileInfo(path);
    if (!info) return "-";
    const char kind = info->kind == FileInfo::Kind::regular ? 'f' : info->kind == FileInfo::Kind::folder ? 'd' : 'o';
    return std::string(1, kind) + " " + timeText(info->modifiedSeconds, info->modifiedNanoseconds) + " " +
           std::to_string(info->size) + " " + std::to_string(static_cast<std::uint64_t>(info->inode));
}

// Takes the text between the first and second space. "-" has no space and gives none; the marks of
// addTree carry their time in the same place.
std::optional<double> changedAt(const std::string& mark) {
    const auto space = mark.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const auto end = mark.find(' ', space + 1);
    const std::string text = mark.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    char* stop = nullptr;
    const double seconds = std::strtod(text.c_str(), &stop);
    if (stop == text.c_str()) return std::nullopt;
    return seconds;
}

void add(Stamps& stamps, const std::vector<std::string>& paths) {
    for (const auto& p : paths) stamps.push_back(GitAnswers::Stamp{p, markOf(p)});
}

std::optional<Stamps> base(const Layout& layout) {
    if (gitVariablesSet()) return std::nullopt;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string config = xdg && *xdg ? std::string(xdg) : joinPath(home, ".config");
    auto git = gitProgram();
    if (!git) return std::nullopt;

    Stamps stamps;
    // Another git program may answer differently, so the program is stamped like any other file.
    add(stamps, {*git});
    const std::vector<std::string> configs{"/etc/gitconfig", joinPath(config, "git/config"),
                                           joinPath(home, ".gitconfig"), joinPath(layout.commonDir, "config"),
                                           joinPath(layout.gitDir, "config.worktree")};
    std::vector<std::string> named;
    for (const auto& file : configs) {
        // Marked before it is read: a change in between leaves the old mark in the list, which
        // will not match next time.
        add(stamps, {file});
        if (!fileExists(file)) continue;
        auto text = readFile(file, configLimit);
        if (!text) return std::nullopt;
        // This also finds "[includeIf". Included files are not followed, so the list would be
        // incomplete; a mere mention in a comment costs no more than asking git again.
        if (lowercased(*text).find("[include") != std::string::npos) return std::nullopt;
        for (const auto& line : splitLines(*text))
            for (std::string_view key : {"excludesfile", "attributesfile"})
                if (auto value = valueOf(line, key)) {
                    std::string path = *value;
                    if (path.starts_with("~/")) path = joinPath(home, path.substr(2));
                    // Only absolute and "~/" paths can be placed here; "~name/" or a relative one
                    // gives up.
                    if (!path.starts_with("/")) return std::nullopt;
                    named.push_back(path);
                }
    }
    add(stamps, {joinPath(config, "git/ignore"), joinPath(config, "git/attributes"),
                 joinPath(layout.commonDir, "info/exclude"), joinPath(layout.commonDir, "info/attributes")});
    add(stamps, named);
    return stamps;
}

// Follows each name through symbolic refs and stamps every step: HEAD holding "ref:
// refs/heads/main" adds both HEAD and refs/heads/main. On false, the stamps added so far stay in
// the list.
bool addRefs(Stamps& stamps, const Layout& layout, const std::vector<std::string>& names) {
    for (std::string name : names) {
        for (int depth = 0; depth < symbolicDepth; ++depth) {
            const std::string path = refFile(layout, name);
            auto info = fileInfo(path);
            add(stamps, {path});
            // A ref without its own file may be in packed-refs, stamped below; the "-" mark shows
            // when a file for it appears.
            if (!info) break;
            if (info->kind != FileInfo::Kind::regular) return false;
            const std::string text = firstLineOf(path);
            if (!text.starts_with("ref: ")) break;
            name = trimmed(std::string_view(text).substr(5));
        }
    }
    add(stamps, {joinPath(layout.commonDir, "packed-refs"), joinPath(layout.commonDir, "reftable/tables.list")});
    return true;
}

// These files change which commits and objects git sees without any branch moving.
void addHistory(Stamps& stamps, const Layout& layout) {
    add(stamps, {joinPath(layout.commonDir, "shallow"), joinPath(layout.commonDir, "info/grafts"),
                 joinPath(layout.commonDir, "refs/replace"), joinPath(layout.commonDir, "objects/info/alternates")});
}

// Folds a folder tree into one stamp from its folders and .gitignore files. A folder's time moves
// when names in it are added, removed or renamed, so editing another file in place does not show.
// False, with nothing added, when the tree is too large or cannot be read throughout.
bool addTree(Stamps& stamps, const std::string& folder, std::size_t maxFolders) {
    auto top = fileInfo(folder, false);
    if (!top || top->kind != FileInfo::Kind::folder) {
        add(stamps, {folder});
        return true;
    }
    Fold fold;
    // The latest time is kept in plain form beside the hash, so that keep can tell whether
    // anything noted in the tree changed moments ago.
    std::int64_t latestSeconds = 0, latestNanoseconds = 0;
    auto note = [&](const std::string& relative, const FileInfo& info) {
        fold.take(relative);
        fold.take(timeText(info.modifiedSeconds, info.modifiedNanoseconds) + " " + std::to_string(info.size) + " " +
                  std::to_string(static_cast<std::uint64_t>(info.inode)));
        if (std::pair(info.modifiedSeconds, info.modifiedNanoseconds) > std::pair(latestSeconds, latestNanoseconds)) {
            latestSeconds = info.modifiedSeconds;
            latestNanoseconds = info.modifiedNanoseconds;
        }
    };
    DirectoryWalker walker;
    std::vector<std::string> due{""};
    std::size_t count = 0;
    while (!due.empty()) {
        const std::string relative = std::move(due.back());
        due.pop_back();
        const std::string path = relative.empty() ? folder : joinPath(folder, relative);
        auto info = fileInfo(path, false);
        if (!info || info->kind != FileInfo::Kind::folder) return false;
        // The top folder counts too: with maxFolders 2, a top holding two folders gives false.
        if (++count > maxFolders) return false;
        note(relative, *info);
        std::vector<std::string> names;
        bool listed = walker.list(path, [&](int fd, const DirectoryWalker::Entry& e) {
            auto kind = e.kind;
            std::string name(e.name);
            // Some file systems do not give the kind while listing. It is then looked up without
            // following links, so a link to a folder is not walked into.
            if (kind == DirectoryWalker::Kind::unknown) {
                struct stat st {};
                if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                kind = S_ISDIR(st.st_mode) ? DirectoryWalker::Kind::folder : DirectoryWalker::Kind::file;
            }
            if (kind == DirectoryWalker::Kind::folder || name == ".gitignore") names.push_back(std::move(name));
        });
        if (!listed) return false;
        // Listing order is not fixed and the hash depends on order; unsorted, an unchanged tree
        // could get a new mark.
        std::sort(names.begin(), names.end());
        for (auto& name : names) {
            std::string inner = relative.empty() ? name : relative + "/" + name;
            if (name == ".gitignore") {
                auto ignore = fileInfo(joinPath(folder, inner), false);
                if (!ignore) return false;
                note(inner, *ignore);
                if (ignore->kind == FileInfo::Kind::folder) due.push_back(std::move(inner));
            } else {
                due.push_back(std::move(inner));
            }
        }
    }
    // Sixteen hex digits and the closing zero.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fold.hash));
    // The added "/" keeps this path apart from a plain stamp of the same folder.
    stamps.push_back(GitAnswers::Stamp{
        folder + "/", "t " + timeText(latestSeconds, latestNanoseconds) + " " + std::to_string(count) + " " + hash});
    return true;
}

// Climbs from `folder` towards the root as git does when it looks for its repository. From /a/b
// with the repository in /a, the missing /a/b/.git and /a/b/HEAD are stamped as well, since either
// appearing could change what git finds.
std::optional<Stamps> discovery(const std::string& folder) {
    Stamps stamps;
    std::string at = folder;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    if (!at.starts_with("/")) return std::nullopt;
    while (true) {
        const std::string dotGit = joinPath(at, ".git");
        auto info = fileInfo(dotGit);
        add(stamps, {dotGit});
        if (info) {
            auto l = layout(at);
            if (!l) return std::nullopt;
            auto all = base(*l);
            if (!all) return std::nullopt;
            add(*all, {joinPath(l->gitDir, "commondir"), joinPath(l->gitDir, "HEAD")});
            all->insert(all->end(), stamps.begin(), stamps.end());
            return all;
        }
        // git also takes a folder on the way up that is itself a bare repository.
        const std::string head = joinPath(at, "HEAD");
        // This may be a bare repository, whose files are not worked out here, so git is asked each
        // time.
        if (fileExists(head)) return std::nullopt;
        add(stamps, {head});
        if (at == "/") return std::nullopt;
        at = parentFolder(at);
        if (at.empty()) at = "/";
    }
}

std::optional<Stamps> worktreeList(const std::string& repo) {
    auto l = layout(repo);
    if (!l) return std::nullopt;
    auto stamps = base(*l);
    if (!stamps || !addRefs(*stamps, *l, {"HEAD"})) return std::nullopt;
    const std::string trees = joinPath(l->commonDir, "worktrees");
    add(*stamps, {trees});
    std::vector<std::string> names;
    for (const auto& e : folders::list(trees)) names.push_back(e.name);
    // Sorted because recallEntry compares stamps in order.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string entry = joinPath(trees, name);
        add(*stamps, {joinPath(entry, "HEAD"), joinPath(entry, "gitdir"), joinPath(entry, "locked"),
                      joinPath(entry, "commondir")});
        const std::string dotGit = firstLineOf(joinPath(entry, "gitdir"));
        // The worktree's own .git file lies outside the repository; stamping it shows when the
        // tree is deleted or moved.
        if (!dotGit.empty()) add(*stamps, {againstFolder(dotGit, entry)});
        const std::string head = firstLineOf(joinPath(entry, "HEAD"));
        if (head.starts_with("ref: ")) {
            // With the entry as gitDir, names private to this worktree are looked up there and its
            // branch in the shared folder.
            Layout own{entry, l->commonDir};
            if (!addRefs(*stamps, own, {trimmed(std::string_view(head).substr(5))})) return std::nullopt;
        }
    }
    return stamps;
}

std::optional<Stamps> ignoreRules(const std::string& root, const std::vector<std::string>& relatives) {
    auto l = layout(root);
    if (!l) return std::nullopt;
    auto stamps = base(*l);
    if (!stamps) return std::nullopt;
    std::set<std::string> folders{""};
    for (const auto& rel : relatives) {
        // "a/b/c.txt" adds "a" and "a/b" to the root "", since a .gitignore in any of them can
        // decide; the set drops repeats and fixes the order.
        for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            folders.insert(rel.substr(0, slash));
    }
    // The index says which files are tracked, and ignore rules do not apply to those.
    add(*stamps, {joinPath(l->gitDir, "index")});
    for (const auto& f : folders) add(*stamps, {joinPath(f.empty() ? root : joinPath(root, f), ".gitignore")});
    return stamps;
}

}  // namespace tolvar::GitStamps
