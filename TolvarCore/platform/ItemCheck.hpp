#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Outcome.hpp"

// What a delete asked after a look checks right before it acts: that the item is reached from "/"
// without a link anywhere on the way, that it is still the item that was looked at (kind, device
// and inode, and its birth), that nothing in a folder changed after the look, and whether a
// folder is itself where another file system is mounted.
namespace tolvar::items {

enum class Kind { file, folder, link, other };

// What tells an item from a later one that was handed its freed inode number: its birth time
// where the file system keeps one, else its inode generation, else its status-change time (which
// any change moves, so an item changed since reads as another). `none` where nothing was read,
// as in records written before births were kept.
struct Birth {
    enum class From : std::uint8_t { none, birth, generation, change };
    From from = From::none;
    std::int64_t seconds = 0;  // the generation, for `generation`
    std::int64_t nanoseconds = 0;
    bool operator==(const Birth&) const = default;
};

// Which item on which file system: what a delete pins when it looks, and checks again before it
// acts.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Kind kind = Kind::other;
    Birth birth{};
    bool operator==(const Identity&) const = default;
};

// Whether `now` is the item `judged` was taken of: the same device and inode, and the same birth
// when `judged` knows one (an older record without it is checked by device and inode). Kinds are
// not compared: a caller that cares compares them itself.
bool sameItem(const Identity& judged, const Identity& now);

// "birth:<seconds>.<nanoseconds>", "generation:<n>", "change:<seconds>.<nanoseconds>", or empty for
// none; and back (none for any other text, an empty one giving a `none` birth).
std::string birthText(const Birth& birth);
std::optional<Birth> birthFromText(std::string_view text);

// "file", "folder", "link", "other", and back (none for any other text).
std::string_view kindText(Kind kind);
std::optional<Kind> kindFromText(std::string_view text);

// The item's identity, every component of the absolute path opened from "/" without following a
// link (the item itself is described, not followed). None, with the reason, when the path is not
// plain, a component is a link or not a folder, or something is missing.
std::optional<Identity> identify(const std::string& path, std::string* why = nullptr);
// The identity of the entry `name` of an open folder, described, not followed (the folder itself
// when `name` is empty). None, with the reason, when it cannot be read.
std::optional<Identity> identifyAt(int dirfd, const std::string& name, std::string* why = nullptr);

// Whether the folder (reached without links) is the root of a mount, a bind mount included.
bool isMountPoint(const std::string& path);

// Whether the path is reached from `root` without crossing into another file system: every
// component after `root`, the path itself included, lies on root's mount and none is a mount point
// (a bind mount of the same device included); no component on the way is a link. A path that
// ends early (a component missing) crosses nothing. The failure names the mount point met (or
// what could not be looked at).
Outcome onRootMount(const std::string& root, const std::string& path);

// The first entry at or below the path whose contents or status changed after `seconds` (since
// 1970): its modification or status-change time is later. Links are described, never followed;
// nothing on another file system is entered. None when nothing is newer.
std::optional<std::string> newerThan(const std::string& path, double seconds);

// The first entry at or below the path (links described, other file systems not entered) owned
// by another user than `owner`; none when every one is the owner's. An entry that cannot be read
// counts as another's.
std::optional<std::string> othersEntry(const std::string& path, std::uint32_t owner);

// The item at the path is still the one judged at `lookedAt`: reached without links, of the same
// kind, device, inode and birth, and, for a folder, with nothing in it changed since. The failure says
// that it changed (or why it cannot be told).
Outcome stillAsJudged(const std::string& path, const Identity& judged, double lookedAt);

}  // namespace tolvar::items
