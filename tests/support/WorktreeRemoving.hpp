#pragma once
#include <unistd.h>

#include "TempHome.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/Date.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "worktrees/WorktreeSafety.hpp"

namespace tolvar::test {

// Folder sizes as a worktree removal measures them.
inline ProjectBuilds::MeasureFolder measureFolder() {
    return [](const std::string& path) {
        auto size = FolderSize::measure(path);
        return ProjectBuilds::FolderBytes{size.allocated, size.privateBytes};
    };
}

// The helper's home and the Trash of one test, the ledger inside the home, and a clock a day on,
// so that nothing made by the test counts as recent.
struct Removing {
    TempHome home;
    FreedesktopTrash trash{FreedesktopTrash::Setup{home / "share/Trash", home / "user", ::getuid(), {}, {}}};
    WorktreeSafety::Tools tools{&trash, measureFolder()};
    Date now = Date::now() + 86'400;
};

}  // namespace tolvar::test
