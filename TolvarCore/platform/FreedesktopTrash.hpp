#pragma once
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Trash.hpp"

namespace tolvar {

// The freedesktop.org Trash: the home Trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) for
// items on its file system, "<top>/.Trash-<uid>" for items on another one (top being the highest
// folder of that file system above the item). Each holds the item in "files/" and a
// "info/<name>.trashinfo" with its original place and the deletion date.
class FreedesktopTrash : public Trash {
public:
    struct Setup {
        std::string homeTrash;  // the home Trash folder
        std::string userHome;   // what the safe remover never removes
        uid_t uid = 0;
        // The top folder of the file system holding the path; none when it cannot be told.
        std::function<std::optional<std::string>(const std::string&)> topOf;
        std::function<std::time_t()> clock;
        // Tests: called once the ".trashinfo" is written and before the item is moved.
        std::function<void(const std::string& info)> claimed{};
    };

    // The user's own Trash, from the environment.
    FreedesktopTrash();
    explicit FreedesktopTrash(Setup setup);

    Outcome moveToTrash(const std::string& path, TrashedItem* placed) override;
    Presence look(const TrashedItem& item) override;
    Outcome empty(const TrashedItem& item) override;
    Outcome forget(const TrashedItem& item) override;
    std::vector<TrashedItem> placedFrom(const std::string& originalPath, std::time_t since) override;

    // The Trash folder that takes an item at the path; none (with the reason) when there is none.
    std::optional<std::string> folderFor(const std::string& path, std::string* why) const;

    // $XDG_DATA_HOME/Trash when that is absolute, else ~/.local/share/Trash.
    static std::string homeTrashFolder();
    // The highest folder above the path (or the path itself) on the same file system as the path.
    static std::optional<std::string> mountTop(const std::string& path);
    // Whether the path lies inside a freedesktop Trash folder: the home one or a ".Trash-<uid>"
    // (a ".Trash/<uid>" is a ".Trash" folder already). Loose on purpose: nothing in anything
    // like a Trash is moved to the Trash again.
    static bool inTrashFolder(std::string_view path, const std::string& homeTrash);

    // The Trash folder an item lies directly in ("<folder>/files/<name>"), by the freedesktop
    // layout alone: the home Trash, or "<top>/.Trash-<uid>" or "<top>/.Trash/<uid>" for this
    // user's uid, `top` being where its file system is mounted (not checked here). None for any
    // other path.
    struct Place {
        std::string folder;
        std::string top;  // empty for the home Trash
    };
    static std::optional<Place> placeOf(std::string_view itemPath, const std::string& homeTrash, uid_t uid);

    // The date as a ".trashinfo" holds it (local time, to the second).
    static std::string dateText(std::time_t deleted);
    // The "DeletionDate=" of a ".trashinfo" text; none when it has none.
    static std::optional<std::string> dateIn(std::string_view infoText);

    // A path as the ".trashinfo" holds it: every byte but letters, digits, "-_.~/" as %XX.
    static std::string percentEncoded(std::string_view path);
    // The content of a ".trashinfo": "[Trash Info]", "Path=" and "DeletionDate=" (local time).
    static std::string infoText(std::string_view originalPath, std::time_t deleted);

private:
    // The place of the item when its Trash is there now: its "files" reached without links, and
    // for a Trash at a file system's top, that top is where the file system is mounted.
    std::optional<Place> mountedPlace(const std::string& itemPath, bool* trashThere) const;
    // The ".trashinfo" of the item reads with the date it was written with.
    bool infoAsWritten(const Place& place, const TrashedItem& item) const;

    Setup setup_;
};

}  // namespace tolvar
