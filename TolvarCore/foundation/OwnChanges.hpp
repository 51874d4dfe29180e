#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// A folder as it stood at one moment: which folder it is (device and inode) and its modification
// time to the nanosecond.
struct FolderStamp {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    // The folder at `path` now (links not followed); none when it cannot be read or is no folder.
    static std::optional<FolderStamp> of(const std::string& path);
    Date modified() const;
    bool sameFolder(const FolderStamp& other) const { return device == other.device && inode == other.inode; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("device", s.device);
        f("inode", s.inode);
        f("seconds", s.seconds);
        f("nanoseconds", s.nanoseconds);
    }
    bool operator==(const FolderStamp&) const = default;
};

// Folders whose modification time Tolvar itself moved, by deleting build output inside them, with
// the time each had before. When a worktree last changed counts what people did in it, not
// Tolvar's own clearing: an entry stands only while its folder is the same one and still has
// exactly the time Tolvar's delete left, so any later change (a file made or deleted there) moves
// the time past it and the folder's own time counts again. Kept in "own-changes.json" in the
// helper's home; the command line reads it too.
struct OwnChanges {
    struct Entry {
        FolderStamp before;  // as it stood before Tolvar's delete
        FolderStamp after;   // as the delete left it
        Date at;             // when it was noted

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("before", s.before);
            f("after", s.after);
            f("at", s.at);
        }
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;

    // Entries older than this go when the next one is noted (a worktree quiet that long is long
    // judged finished), and no more than `maxEntries` are kept.
    static constexpr double keepSeconds = 30 * 86400.0;
    static constexpr std::size_t maxEntries = 2000;

    static std::string file();
    static OwnChanges load(const std::string& path);
    Outcome save(const std::string& path) const;
    // The file's bytes read as a store (none when they don't), and a store written as them (none
    // when a date cannot be written).
    static std::optional<OwnChanges> decoded(std::string_view text);
    std::optional<std::string> encoded() const;

    // One delete of Tolvar's inside a folder, as it stood before and after. A delete that follows
    // another in the same folder keeps the first one's `before`.
    void note(const FolderStamp& before, const FolderStamp& after, Date now);
    // When `path` was last changed by anyone but Tolvar: the time it had before Tolvar's own
    // change while it still stands exactly as Tolvar left it, else its own modification time;
    // none when it cannot be read.
    std::optional<Date> personalTime(const std::string& path) const;

    bool operator==(const OwnChanges&) const = default;
};

// Notes the changes in the store at `path` (loaded, noted, saved); the reason when it can't be saved.
Outcome noteOwnChanges(const std::string& path, const std::vector<std::pair<FolderStamp, FolderStamp>>& changes,
                       Date now);

void to_json(nlohmann::json& j, const FolderStamp& s);
void from_json(const nlohmann::json& j, FolderStamp& s);
void to_json(nlohmann::json& j, const OwnChanges::Entry& e);
void from_json(const nlohmann::json& j, OwnChanges::Entry& e);

}  // namespace tolvar
