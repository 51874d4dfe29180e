// App totals over the user's desktop entries: an app's own install folder stands for its bundle.
// A program of its own, since the table of the user's entries is made once per process.
#include <gtest/gtest.h>

#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "relief/AppTotal.hpp"

using namespace tolvar;
using namespace tolvar::test;

TEST(AppTotalsOnTheDesktop, AnAppAndItsHelpersFromItsFolderMakeOneTotal) {
    TempDir root;
    const std::string folder = root / "opt/demo";
    root.write("opt/demo/demo", "#!/bin/sh\n", 0755);
    root.write("opt/demo/demo-helper", "#!/bin/sh\n", 0755);
    root.write("share/applications/demo.desktop",
               "[Desktop Entry]\nType=Application\nName=Demo App\nExec=" + folder + "/demo %U\n");
    ScopedEnv data("XDG_DATA_HOME", root / "share");
    ScopedEnv dirs("XDG_DATA_DIRS", root / "none");

    EXPECT_EQ(appBundle(folder + "/demo-helper"), (AppBundle{folder, "Demo App"}));
    std::vector<AppTotal::Row> rows{{10, 1.0, folder + "/demo"},
                                    {11, 0.5, folder + "/demo-helper"},
                                    {12, 0.25, folder + "/demo-helper"},
                                    {13, 4.0, "/usr/bin/sleep"}};
    auto totals = totalsByApp(rows, {{folder, 10}});
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0], (AppTotal{folder, "Demo App", 10, 3, 1.75}));
}
