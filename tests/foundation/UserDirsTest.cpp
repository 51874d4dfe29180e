// The desktop's user folders from "user-dirs.dirs".
#include <gtest/gtest.h>

#include "foundation/UserDirs.hpp"

namespace tolvar {
namespace {

TEST(UserDirs, TakesHomeAndAbsoluteFoldersOnly) {
    const auto dirs = userDirsFromText(
        "# comment\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n"
        "XDG_MUSIC_DIR=\"$HOME/../elsewhere\"\n"
        "XDG_VIDEOS_DIR=\"relative/videos\"\n"
        "XDG_PICTURES_DIR=$HOME/unquoted\n"
        "XDG__DIR=\"/x\"\n"
        "OTHER_DIR=\"/y\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"",
        "/home/ana");
    const std::map<std::string, std::string> expected{
        {"DESKTOP", "/home/ana/Schreibtisch"}, {"DOWNLOAD", "/srv/downloads"}, {"TEMPLATES", "/home/ana/Vorlagen"}};
    EXPECT_EQ(dirs, expected);
    EXPECT_TRUE(userDirsFromText("", "/home/ana").empty());
}

}  // namespace
}  // namespace tolvar
