/*
 * Keeps a small text file for each worktree removal, saying how far it has come and what it has
 * moved or cleared, so that it can be found again later. save() writes text() whole under a name
 * made from the worktree's path, and clear() deletes that file. all() goes the other way: it
 * checks the folder, then each file's owner, mode and kind, then parses the bytes and compares the
 * name with the worktree inside. Each journal it finds comes back either parsed or with the reason
 * it was refused. text() and parse() must change together, since parse() refuses keys it doesn't
 * know.
 */
#include "worktrees/RemovalJournal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "foundation/Digest.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

// The first form also wrote where the worktree was set aside and where its data waited; those
// lines are read past, never used: both are worked out from the worktree's path.
constexpr std::string_view firstLine = "tolvar worktree removal 2";
// Accepted by parse() but not written by text().
constexpr std::string_view firstForm = "tolvar worktree removal 1";
// The order must be that of RemovalJournal::Step: stepWord() indexes by the step's value, and
// parse() turns a position back into a step.
constexpr std::array<std::string_view, 5> stepWords{"settingAside", "movingData", "trashing", "deleting", "deleted"};
constexpr std::string_view journalEnding = ".journal";

// Blanks, line breaks, "%" and bytes outside printable ASCII become "%" and two hex digits, so a
// value can't break its line or the fields on it. "a b%" is written as "a%20b%25".
std::string escaped(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte above 127 doesn't give a negative index into the digits.
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: "%2" at the end refuses the whole text, while "%20" gives
        // 2*16 + 0, a blank.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The whole text must be one decimal number from 0 up; empty text, trailing characters and
// overflow give none.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The journal file's bytes when it is the person's own regular file, 0600, with one name: read
// from the descriptor it was checked on, so a file swapped in after the look is never read.
std::optional<std::string> ownFileBytes(int dirFd, const std::string& name, std::int64_t* savedAt, std::string* why) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_NONBLOCK keeps a named pipe from holding
    // up the open before the check for a regular file can refuse it.
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : std::string("it can't be opened: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> bytes;
    constexpr std::size_t limit = 4 * 1024 * 1024;
    if (::fstat(fd, &st) != 0) {
        *why = std::string("it can't be examined: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        *why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & 07777) != 0600) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *why = std::string("its mode is ") + mode + ", not 0600";
    } else if (st.st_nlink != 1) {
        *why = "it has other names (hard links)";
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        *why = "it is too large to be a journal";
    } else {
        *savedAt = st.st_mtim.tv_sec;
        // One byte more than the size just seen: for a 100-byte file the buffer holds 101, and
        // filling it shows that the file grew meanwhile.
        std::string read(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t got = 0;
        while (got < read.size()) {
            ssize_t n = ::read(fd, read.data() + got, read.size() - got);
            // A read broken off by a signal has taken nothing and is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == read.size()) {
            *why = "it grew while it was read";
        } else {
            // Cuts off the spare byte, and more if the file became shorter.
            read.resize(got);
            bytes = std::move(read);
        }
    }
    ::close(fd);
    return bytes;
}

// Unlike number(), this takes the full unsigned 64-bit range, which device and inode numbers may
// use.
std::optional<std::uint64_t> whole(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Whole seconds the written form holds: from 1970 to the last moment a date is written with.
constexpr std::int64_t latestSecond = 253'402'300'799;

void line(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(" ").append(escaped(value)).append("\n");
}

// The size stands before the path, so the first blank parts the two: 512 bytes at "/a b" become
// "data 512 /a%20b".
void keptLine(std::string& out, std::string_view key, const WorktreeSafety::Kept& kept) {
    out.append(key).append(" ").append(std::to_string(kept.bytes)).append(" ").append(escaped(kept.path)).append("\n");
}

}  // namespace

std::string_view stepWord(RemovalJournal::Step step) { return stepWords[static_cast<std::size_t>(step)]; }

std::string RemovalJournal::folder() { return Paths::worktreeRemovals(); }

// One path always gives one name, so a new save for a worktree replaces its earlier journal, and
// all() can check a file's name against its content.
std::string RemovalJournal::fileFor(const std::string& worktree) {
    return joinPath(folder(), sha256Hex(worktree).substr(0, 16) + std::string(journalEnding));
}

std::string RemovalJournal::text() const {
    std::string out(firstLine);
    out += "\n";
    line(out, "step", stepWord(step));
    line(out, "worktree", worktree);
    line(out, "repo", repo);
    line(out, "record", record);
    // A time outside the range, or one that is not a number, is written as 0; converting it to an
    // integer could be undefined. Fractions are dropped, so 12.7 becomes 12.
    const bool held = at.seconds >= 0 && at.seconds <= static_cast<double>(latestSecond);
    line(out, "at", std::to_string(held ? static_cast<std::int64_t>(floorOf(at.seconds)) : 0));
    // Zero for both stands for an unknown folder identity, and the line is left out.
    if (device != 0 || inode != 0) line(out, "folder", std::to_string(device) + "/" + std::to_string(inode));
    line(out, "branch", removal.branch);
    // Absent values get no line, so that parse() leaves them absent instead of reading an empty
    // text.
    if (removal.head) line(out, "head", *removal.head);
    if (removal.remote) line(out, "remote", *removal.remote);
    if (removal.dataFolder) line(out, "dataFolder", *removal.dataFolder);
    for (const auto& k : removal.movedData) keptLine(out, "data", k);
    for (const auto& k : removal.clearedBuilds) keptLine(out, "built", k);
    return out;
}

std::optional<RemovalJournal> RemovalJournal::parse(std::string_view text) {
    RemovalJournal j;
    bool started = false;
    bool stepped = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A text cut off in its last line is refused whole, even if the lines before it are sound.
        if (end == std::string_view::npos) return std::nullopt;  // a journal ends in a line end
        const std::string_view l = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!started) {
            if (l != firstLine && l != firstForm) return std::nullopt;
            started = true;
            continue;
        }
        const std::size_t space = l.find(' ');
        // An empty value still has the blank after its key, so a line without one was not written
        // by text().
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view key = l.substr(0, space);
        std::string_view rest = l.substr(space + 1);
        // These keys carry two fields and may repeat, each line adding an entry. With the
        // single-value keys below, a later line replaces an earlier one.
        if (key == "data" || key == "built") {
            const std::size_t gap = rest.find(' ');
            if (gap == std::string_view::npos) return std::nullopt;
            auto bytes = number(rest.substr(0, gap));
            auto path = unescaped(rest.substr(gap + 1));
            if (!bytes || !path) return std::nullopt;
            (key == "data" ? j.removal.movedData : j.removal.clearedBuilds).push_back({*path, *bytes});
            continue;
        }
        auto value = unescaped(rest);
        if (!value) return std::nullopt;
        if (key == "step") {
            auto at = std::find(stepWords.begin(), stepWords.end(), *value);
            if (at == stepWords.end()) return std::nullopt;
            // The word's position is the step's number: "trashing" is at position 2.
            j.step = static_cast<Step>(at - stepWords.begin());
            stepped = true;
        } else if (key == "worktree") {
            j.worktree = *value;
        } else if (key == "repo") {
            j.repo = *value;
        } else if (key == "aside" || key == "holder") {
            // Written by the first form; never acted on.
        } else if (key == "at") {
            auto seconds = number(*value);
            // The same range text() keeps to, so a time read here can be written again unchanged.
            if (!seconds || *seconds > latestSecond) return std::nullopt;
            j.at = Date{static_cast<double>(*seconds)};
        } else if (key == "folder") {
            // Device and inode, as in "5/42"; both must be whole numbers.
            const std::size_t slash = value->find('/');
            if (slash == std::string::npos) return std::nullopt;
            auto dev = whole(std::string_view(*value).substr(0, slash));
            auto ino = whole(std::string_view(*value).substr(slash + 1));
            if (!dev || !ino) return std::nullopt;
            j.device = *dev;
            j.inode = *ino;
        } else if (key == "record") {
            j.record = *value;
        } else if (key == "branch") {
            j.removal.branch = *value;
        } else if (key == "head") {
            j.removal.head = *value;
        } else if (key == "remote") {
            j.removal.remote = *value;
        } else if (key == "dataFolder") {
            j.removal.dataFolder = *value;
        } else {
            // An unknown key refuses the whole journal, so a line added to text() needs its branch
            // here too.
            return std::nullopt;
        }
    }
    // Only absolute paths are ever acted on.
    for (const std::string* path : {&j.worktree, &j.repo})
        if (!path->starts_with("/")) return std::nullopt;
    // The record may be empty, but a path given there must be absolute like the others.
    if (!j.record.empty() && !j.record.starts_with("/")) return std::nullopt;
    // Without a step there is no telling how far the removal had come. This also refuses an empty
    // text, which never enters the loop.
    if (!stepped) return std::nullopt;
    return j;
}

// The modes must agree with the checks in all(), which refuses a folder that others can write to
// and a file that is not exactly 0600.
Outcome RemovalJournal::save() const {
    if (auto made = makeFolders(folder(), 0700); !made.ok()) return made;
    return writeFileAtomically(fileFor(worktree), text(), 0600);
}

Outcome RemovalJournal::clear(const std::string& worktree) {
    auto removed = removeFile(fileFor(worktree));
    // Syncing the folder makes the deletion last through a crash. Its outcome is dropped, as the
    // file is already gone by then.
    if (removed.ok()) (void)syncToDisk(folder());
    return removed;
}

Outcome RemovalJournal::setAside(const std::string& file, bool unreadable, std::string* movedTo) {
    // The ending tells a text that didn't parse from a journal refused on other grounds.
    return moveAside(file, movedTo, unreadable ? ".unreadable" : ".refused");
}

std::vector<FoundJournal> RemovalJournal::all() {
    std::vector<FoundJournal> out;
    const std::string where = folder();
    // Files are later opened relative to this descriptor, so the folder that was checked is the
    // one that is read, even if its path is changed meanwhile.
    int dirFd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return out;
    struct stat st {};
    // A folder another user could write in proves nothing that lies in it.
    std::string folderWhy;
    if (::fstat(dirFd, &st) != 0)
        folderWhy = std::string("its folder can't be examined: ") + std::strerror(errno);
    else if (st.st_uid != ::geteuid())
        folderWhy = "its folder " + where + " belongs to another user";
    else if ((st.st_mode & 022) != 0)
        folderWhy = "its folder " + where + " is open to other users";
    std::vector<std::string> names;
    for (auto& name : folders::namesIn(dirFd))
        if (name.ends_with(journalEnding)) names.push_back(std::move(name));
    for (const auto& name : names) {
        FoundJournal found;
        found.file = joinPath(where, name);
        // A fault of the folder applies to each journal in it: they are listed with that reason
        // but not opened.
        if (!folderWhy.empty()) {
            found.refused = folderWhy;
            out.push_back(std::move(found));
            continue;
        }
        auto bytes = ownFileBytes(dirFd, name, &found.savedAt, &found.refused);
        if (bytes) {
            found.journal = parse(*bytes);
            if (!found.journal) {
                found.refused = "it doesn't read as a journal";
                // Set only when the bytes were read but didn't parse; files refused for their
                // owner, mode or name don't get it.
                found.unreadable = true;
            } else if (lastComponent(fileFor(found.journal->worktree)) != name) {
                // A journal copied or renamed to another file name is refused here. The reason
                // quotes the worktree, so it has to be built before the journal is reset.
                found.refused = "its name is not the one its worktree " + found.journal->worktree + " gets";
                found.journal.reset();
            }
        }
        // Refused files are listed too, so that the caller can report them or set them aside.
        out.push_back(std::move(found));
    }
    ::close(dirFd);
    return out;
}

}  // namespace tolvar
