#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

#include "platform/Trash.hpp"

// The ledger of what the system itself moved to the Trash ("trashed-by-tolvar.json"), and its
// housekeeping: a row old enough is announced, and emptied a while after the announcement unless
// the person took the item back. Only items named here are ever emptied, only while they still
// lie in one of the person's Trash folders and are still the very item that was moved there: the
// same device and inode, the name the Trash gave it, and its ".trashinfo" still there with the
// deletion date written into it. A row is dropped once its Trash is there and its item is not;
// a row whose Trash is on a disk not mounted now waits for it.
namespace tolvar::TolvarTrash {

struct Item {
    std::string path;  // where it lies now, in a Trash folder
    std::string what;  // the recording caller's words
    std::int64_t bytes = 0;
    Date at;
    std::optional<Date> warned;
    // The item's identity when it was moved: a row whose path now names another item is never
    // emptied, nor one whose identity is not fully known (rows written before the ".trashinfo"
    // facts were kept are never emptied, only forgotten once their item is gone).
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> inode;
    std::optional<std::string> info{};          // the ".trashinfo" written for it
    std::optional<std::string> deletionDate{};  // the date written into it
    // Its birth (`items::birthText`): a new item handed its freed inode number is not it. Rows
    // written before it was kept are checked by device and inode; one that does not read is never
    // emptied.
    std::optional<std::string> born{};
    // Set right before its emptying starts and saved, so that an emptying a crash cut short is
    // found by the next helper; a row never keeps it past a pass.
    std::optional<Date> emptying{};
    // Why it could not be emptied whole, once the person was told; it is tried again on later
    // passes without another word.
    std::optional<std::string> stuck{};

    bool operator==(const Item&) const = default;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("what", s.what);
        f("bytes", s.bytes);
        f("at", s.at);
        f("warned", s.warned);
        f("device", s.device);
        f("inode", s.inode);
        f("info", s.info);
        f("deletionDate", s.deletionDate);
        f("emptying", s.emptying);
        f("stuck", s.stuck);
        f("born", s.born);
    }
    // The facts the Trash checks, zero or empty where the row does not know them.
    TrashedItem trashed() const;
};
void to_json(nlohmann::json& j, const Item& item);
void from_json(const nlohmann::json& j, Item& item);

struct Pass {
    std::vector<Item> announce;  // with their new `warned`
    std::vector<Item> emptied;   // as they stood before the pass
    std::vector<Item> stuck;     // could not be emptied whole, told for the first time (`stuck` says why)
    bool operator==(const Pass&) const = default;
};

// What the start-up check found of emptyings a crash cut short.
struct CutShort {
    std::vector<Item> finished;  // now gone from the Trash with their information
    std::vector<Item> kept;      // still in the Trash, whole or in part; `stuck` says why
    bool operator==(const CutShort&) const = default;
};

// The waits, in seconds: announce a row this long after it was moved, empty it this long after
// the announcement; the short ones while the disk is more than nearlyFullPercent used.
inline constexpr double announceWait = 2'592'000;
inline constexpr double emptyWait = 86'400;
inline constexpr double nearlyFullAnnounceWait = 604'800;
inline constexpr double nearlyFullEmptyWait = 3'600;
inline constexpr double nearlyFullPercent = 90;

// The ledger file: "trashed-by-tolvar.json" in the helper's home folder unless set otherwise
// (an empty path sets it back).
std::string file();
void setFile(const std::string& path);
// The Trash folder of tests ("tolvar-test-trash" in the system's temporary folder).
std::string testBin();

// Whether the path lies directly in one of this user's freedesktop Trash folders ("<folder>/files/
// <name>": the home one, "<top>/.Trash-<uid>" or "<top>/.Trash/<uid>"), or in the test Trash folder.
bool inTrashFolder(const std::string& path);

// Adds a row for an item the Trash placed (its identity and ".trashinfo" facts) and saves.
// Never fails towards the caller.
void record(const TrashedItem& placed, const std::string& what, std::int64_t bytes, Date at);

// Moves the item to the Trash and records where it went: the way to put the user's things in the
// Trash so that they are emptied on time. `placed` gets the item's new path.
Outcome moveAndRecord(Trash& trash, const std::string& path, const std::string& what, std::int64_t bytes, Date at,
                      std::string* placed = nullptr);

// After a move to the Trash that a kill cut short (the item at `originalPath` went, or was about
// to go, after `since`): each item the Trash took from there gets its row when it has none, and
// a ".trashinfo" whose item never arrived is removed. The new paths of the items that are there.
std::vector<std::string> recoverMove(Trash& trash, const std::string& originalPath, std::time_t since,
                                     const std::string& what, std::int64_t bytes, Date at);

// The rows in file order; empty when the file is missing or unreadable. Takes no lock.
std::vector<Item> load();
// Writes the rows atomically (0600), creating the folder; a failure leaves the old file.
Outcome save(const std::vector<Item>& rows);

// Finishes each emptying a crash cut short (a row marked `emptying`): an item still there is
// emptied again, and the ".trashinfo" of one already gone is removed, so no information is left
// without its item. An item that cannot be emptied now is kept with its row, which says why.
CutShort finishCutShort(Trash& trash);

// One pass at `now` with the disk `diskUsedPercent` full. The Trash tells what lies at each row's
// place and empties; it is called with the ledger's lock held, so it must not call back here.
Pass housekeep(Date now, double diskUsedPercent, Trash& trash);

}  // namespace tolvar::TolvarTrash
