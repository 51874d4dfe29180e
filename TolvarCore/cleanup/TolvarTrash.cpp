#include "cleanup/TolvarTrash.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "platform/FileSystem.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/Trash.hpp"

namespace tolvar::TolvarTrash {

void to_json(json& j, const Item& item) { writeFields(j, item); }
void from_json(const json& j, Item& item) { readFields(j, item); }

namespace {

// Held for the whole read, change and write of `record` and `housekeep`; never re-entered.
std::mutex& ledgerLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& fileLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string>& chosenFile() {
    static std::optional<std::string> chosen;
    return chosen;
}

struct Ledger {
    std::vector<Item> rows;
    FileRead read;
    bool decoded = false;
};

Ledger readLedger(const std::string& path) {
    Ledger ledger;
    ledger.read = readBounded(path, ordinaryFileLimit);
    if (!ledger.read.ok()) return ledger;
    auto j = parseJSON(ledger.read.bytes);
    if (!j || !j->is_array()) return ledger;
    auto rows = decodeJSON<std::vector<Item>>(*j);
    if (!rows) return ledger;
    ledger.rows = std::move(*rows);
    ledger.decoded = true;
    return ledger;
}

// A damaged ledger is kept aside before a new one takes its name.
void write(const std::string& path, const Ledger& before, const std::vector<Item>& rows) {
    if (!moveAsideIfDamaged(path, before.read, before.decoded).ok()) return;
    (void)save(rows);
}

bool holdsDotDot(const std::string& path) {
    std::string probe = "/" + path + "/";
    return probe.find("/../") != std::string::npos;
}

// Still the very file that was moved: same device and inode, both known.
bool sameFile(const Item& row, const struct stat& now) {
    return row.device && row.inode && *row.device == static_cast<std::uint64_t>(now.st_dev) &&
           *row.inode == static_cast<std::uint64_t>(now.st_ino);
}

}  // namespace

std::string file() {
    std::lock_guard guard(fileLock());
    return chosenFile().value_or(joinPath(Paths::home(), "trashed-by-tolvar.json"));
}

void setFile(const std::string& path) {
    std::lock_guard guard(fileLock());
    chosenFile() = path.empty() ? std::nullopt : std::optional<std::string>(path);
}

std::string testBin() { return joinPath(FileSystem::temporaryFolder(), "tolvar-test-trash"); }

bool inTrashFolder(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part == ".Trash" || part == ".Trashes") return true;
        start = end + 1;
    }
    if (path.starts_with(testBin() + "/")) return true;
    return FreedesktopTrash::inTrashFolder(path, FreedesktopTrash::homeTrashFolder());
}

void record(const std::string& location, const std::string& what, std::int64_t bytes, Date at) {
    Item row{location, what, bytes, at, std::nullopt, std::nullopt, std::nullopt};
    struct stat st {};
    if (::lstat(location.c_str(), &st) == 0) {
        row.device = static_cast<std::uint64_t>(st.st_dev);
        row.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    std::lock_guard guard(ledgerLock());
    std::string path = file();
    auto ledger = readLedger(path);
    auto rows = ledger.rows;
    rows.push_back(std::move(row));
    write(path, ledger, rows);
}

Outcome moveAndRecord(Trash& trash, const std::string& path, const std::string& what, std::int64_t bytes, Date at,
                      std::string* placed) {
    TrashedItem item;
    auto moved = trash.moveToTrash(path, &item);
    if (!moved.ok()) return moved;
    record(item.path, what, bytes, at);
    if (placed) *placed = item.path;
    return Outcome::success();
}

std::vector<Item> load() { return readLedger(file()).rows; }

Outcome save(const std::vector<Item>& rows) {
    std::string path = file();
    (void)makeFolders(parentFolder(path));
    auto text = encode(rows);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a date the file cannot hold");
    return writeFileAtomically(path, *text, 0600);
}

Pass housekeep(Date now, double diskUsedPercent, const Delete& remove) {
    std::lock_guard guard(ledgerLock());
    bool nearlyFull = diskUsedPercent > nearlyFullPercent;
    double announceAfter = nearlyFull ? nearlyFullAnnounceWait : announceWait;
    double emptyAfter = nearlyFull ? nearlyFullEmptyWait : emptyWait;

    std::string path = file();
    auto ledger = readLedger(path);
    auto rows = ledger.rows;
    std::stable_sort(rows.begin(), rows.end(), [](const Item& a, const Item& b) { return a.at < b.at; });

    Pass pass;
    std::vector<Item> kept;
    for (auto& row : rows) {
        struct stat st {};
        if (::lstat(row.path.c_str(), &st) != 0) continue;  // put back, emptied or deleted: forgotten
        // Rows that could never be emptied are not announced either: outside a Trash folder, a
        // path that could lead elsewhere, or a file that is not the one moved there.
        bool mayEmpty = inTrashFolder(row.path) && !holdsDotDot(row.path) && sameFile(row, st);
        if (now - row.at < announceAfter || !mayEmpty) {
            kept.push_back(std::move(row));
        } else if (row.warned && now - *row.warned >= emptyAfter) {
            if (remove(row.path).ok())
                pass.emptied.push_back(std::move(row));
            else
                kept.push_back(std::move(row));
        } else if (!row.warned) {
            row.warned = now;
            pass.announce.push_back(row);
            kept.push_back(std::move(row));
        } else {
            kept.push_back(std::move(row));
        }
    }
    write(path, ledger, kept);
    return pass;
}

}  // namespace tolvar::TolvarTrash
