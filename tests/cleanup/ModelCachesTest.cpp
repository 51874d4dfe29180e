#include <gtest/gtest.h>

#include <unistd.h>

#include "TempHome.hpp"
#include "cleanup/ModelCaches.hpp"
#include "cleanup/XcodeBuilds.hpp"

using namespace tolvar;

TEST(ModelCaches, WeightsAreFoundByExtensionAndTooManyEntriesCountAsWeights) {
    test::TempDir dir;
    dir.write("plain/a.txt", "a");
    dir.write("plain/sub/b.txt", "b");
    dir.write("gguf/deep/model.GGUF", "w");
    dir.write("bundle/x.mlpackage/inner.bin", "w");
    ASSERT_EQ(::symlink((dir / "gguf").c_str(), (dir / "plain/link").c_str()), 0);
    struct {
        const char* folder;
        std::size_t limit;
        bool holds;
    } cases[] = {
        {"plain", 100, false},  // the link to a folder with weights is not followed
        {"gguf", 100, true},
        {"bundle", 100, true},
        {"plain", 3, true},  // the walk reached its limit: it may hold weights
        {"missing", 100, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelCaches::holdsWeights(dir / c.folder, c.limit), c.holds) << c.folder << c.limit;
}

TEST(XcodeBuilds, OnlyBuildsNamingAWorkspaceThatIsGoneAreOrphans) {
    test::TempDir dir;
    auto plist = [](const std::string& path) {
        return "<plist><dict><key>WorkspacePath</key>\n  <string>" + path + "</string></dict></plist>";
    };
    dir.write("App-gone/info.plist", plist(dir / "nowhere/App.xcodeproj"));
    dir.write("App-here/info.plist", plist(dir.path()));
    dir.write("App-relative/info.plist", plist("App.xcodeproj"));
    dir.write("App-none/x", "");
    EXPECT_EQ(XcodeBuilds::orphans(dir.path()), std::vector<std::string>{dir / "App-gone"});
    EXPECT_EQ(XcodeBuilds::workspacePath(plist("/a &amp; b")), std::optional<std::string>("/a & b"));
    EXPECT_FALSE(XcodeBuilds::workspacePath("<key>WorkspacePath</key><integer>3</integer>"));
}
