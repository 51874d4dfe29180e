#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileStatus.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// The files of a drop folder that other processes leave one file each in (the request spool).
// What the names and contents mean is the caller's; this is only the careful file handling:
// nothing here blocks on a pipe, follows a link, or reads another user's file.
class SpoolFolder {
public:
    // One file taken from the folder.
    struct Entry {
        std::string name;
        std::optional<std::string> head;  // its first bytes; none when it could not be read
    };

    struct Drained {
        Outcome folder;  // a failure when the folder was refused or could not be listed
        std::vector<Entry> entries;
    };

    explicit SpoolFolder(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // Whether the folder may be used: a real folder (not a link), owned by this user, with no
    // permission for anyone else. The reason when not.
    Outcome check() const;

    // The folder as the file system has it now (not following a link); none when missing.
    std::optional<FileInfo> identity() const;

    // Takes every entry of an acceptable folder, in listing order, removing each one looked at.
    // Folders inside are left alone; a regular file of this user is read (its first `headBytes`)
    // and removed (a file withdrawn meanwhile is not returned); anything else (a link, a pipe, another user's file) is
    // removed unread and not returned. Files whose names start with `tempPrefix` and that changed less than
    // `tempGraceSeconds` before `nowSeconds` are a writer's work in progress and stay.
    Drained drain(std::size_t headBytes, std::string_view tempPrefix, double tempGraceSeconds, double nowSeconds) const;

    // Leaves a file with this name and content (0600) in an acceptable folder, written aside under
    // a temp name with `tempPrefix` and renamed in, so a drain never sees it half-written.
    Outcome put(std::string_view name, std::string_view content, std::string_view tempPrefix) const;

    // Whether a file of this name is in the folder now.
    bool holds(std::string_view name) const;

    // Takes back a file left here and not yet drained. True only when this call removed it: a
    // drain that finds it removed before its own removal drops it, so exactly one of the two has it.
    bool withdraw(std::string_view name) const;

private:
    // The folder opened without following a link, when acceptable; -1 and the reason otherwise.
    int openChecked(Outcome& why) const;
    std::string path_;
};

}  // namespace tolvar
