#include "cleanup/TolvarTrash.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "platform/FileSystem.hpp"
#include "platform/FreedesktopTrash.hpp"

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

}  // namespace

TrashedItem Item::trashed() const {
    TrashedItem item{path, info.value_or(""), device.value_or(0), inode.value_or(0), deletionDate.value_or("")};
    // A birth that does not read leaves the identity unknown: such a row is never emptied.
    if (auto birth = items::birthFromText(born.value_or("")))
        item.birth = *birth;
    else
        item.device = item.inode = 0;
    return item;
}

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
    if (path.starts_with(testBin() + "/")) return true;
    return FreedesktopTrash::placeOf(path, FreedesktopTrash::homeTrashFolder(), ::getuid()).has_value();
}

namespace {

Item rowFor(const TrashedItem& placed, const std::string& what, std::int64_t bytes, Date at) {
    Item row;
    row.path = placed.path;
    row.what = what;
    row.bytes = bytes;
    row.at = at;
    if (placed.device != 0 && placed.inode != 0) {
        row.device = placed.device;
        row.inode = placed.inode;
    }
    if (!placed.info.empty()) row.info = placed.info;
    if (!placed.deletionDate.empty()) row.deletionDate = placed.deletionDate;
    if (placed.birth.from != items::Birth::From::none) row.born = items::birthText(placed.birth);
    return row;
}

}  // namespace

void record(const TrashedItem& placed, const std::string& what, std::int64_t bytes, Date at) {
    Item row = rowFor(placed, what, bytes, at);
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
    record(item, what, bytes, at);
    if (placed) *placed = item.path;
    return Outcome::success();
}

std::vector<std::string> recoverMove(Trash& trash, const std::string& originalPath, std::time_t since,
                                     const std::string& what, std::int64_t bytes, Date at) {
    std::vector<std::string> there;
    auto placed = trash.placedFrom(originalPath, since);
    if (placed.empty()) return there;
    std::lock_guard guard(ledgerLock());
    std::string path = file();
    auto ledger = readLedger(path);
    auto rows = ledger.rows;
    bool added = false;
    for (const auto& item : placed) {
        if (item.device == 0 && item.inode == 0) {
            // Claimed, never moved: its information goes, as the move itself does on a failure.
            (void)trash.forget(item);
            continue;
        }
        there.push_back(item.path);
        if (std::any_of(rows.begin(), rows.end(), [&](const Item& r) { return r.path == item.path; })) continue;
        rows.push_back(rowFor(item, what, bytes, at));
        added = true;
    }
    if (added) write(path, ledger, rows);
    return there;
}

std::vector<Item> load() { return readLedger(file()).rows; }

Outcome save(const std::vector<Item>& rows) {
    std::string path = file();
    (void)makeFolders(parentFolder(path));
    auto text = encode(rows);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a date the file cannot hold");
    return writeFileAtomically(path, *text, 0600);
}

CutShort finishCutShort(Trash& trash) {
    std::lock_guard guard(ledgerLock());
    std::string path = file();
    auto ledger = readLedger(path);
    CutShort found;
    if (std::none_of(ledger.rows.begin(), ledger.rows.end(), [](const Item& r) { return r.emptying.has_value(); }))
        return found;
    std::vector<Item> kept;
    for (auto& row : ledger.rows) {
        if (!row.emptying) {
            kept.push_back(std::move(row));
            continue;
        }
        row.emptying.reset();
        const TrashedItem item = row.trashed();
        const auto presence = trash.look(item);
        if (presence == Trash::Presence::gone) {
            // The item went before the kill; its information goes now (when it still is the one
            // Tolvar wrote: a file of the same name that is not is the person's).
            (void)trash.forget(item);
            found.finished.push_back(row);
            continue;
        }
        auto done = presence == Trash::Presence::same
                        ? trash.empty(item)
                        : Outcome::failure("it is not there now, or no longer the item Tolvar put there");
        if (done.ok()) {
            found.finished.push_back(row);
            continue;
        }
        row.stuck = done.why();
        found.kept.push_back(row);
        kept.push_back(std::move(row));
    }
    write(path, ledger, kept);
    return found;
}

Pass housekeep(Date now, double diskUsedPercent, Trash& trash) {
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
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        const TrashedItem item = row.trashed();
        const auto presence = trash.look(item);
        if (presence == Trash::Presence::gone) {
            // Put back, emptied or deleted: forgotten, with the ".trashinfo" of an emptying that
            // was cut short between the item and its information.
            (void)trash.forget(item);
            continue;
        }
        // Rows that could never be emptied are not announced either: a Trash not there now, a
        // path outside the person's Trash folders, or an item that is not the one moved there.
        if (now - row.at < announceAfter || presence != Trash::Presence::same) {
            kept.push_back(std::move(row));
        } else if (row.warned && now - *row.warned >= emptyAfter) {
            // The mark is saved before anything goes, so that a crash from here on is found.
            std::vector<Item> marked = kept;
            marked.push_back(row);
            marked.back().emptying = now;
            marked.insert(marked.end(), rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, rows.end());
            write(path, ledger, marked);
            ledger.decoded = true;  // what is there now is the file just written
            auto emptied = trash.empty(item);
            if (emptied.ok()) {
                pass.emptied.push_back(std::move(row));
            } else {
                if (!row.stuck) {
                    row.stuck = emptied.why();
                    pass.stuck.push_back(row);
                }
                kept.push_back(std::move(row));
            }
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
