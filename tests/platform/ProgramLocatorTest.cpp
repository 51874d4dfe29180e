#include "platform/ProgramLocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

struct FolderVariable {
    explicit FolderVariable(const std::string& value) { ::setenv(ProgramLocator::folderVariable, value.c_str(), 1); }
    ~FolderVariable() { ::unsetenv(ProgramLocator::folderVariable); }
};

}  // namespace

TEST(ProgramLocatorTest, FirstExecutableCandidateWinsThenTheDebianPlace) {
    TempDir dir;
    std::string plain = dir.write("a/tool", "x", 0644);
    std::string folder = dir / "b";
    dir.write("b/tool/inner", "x");  // "b/tool" is a folder
    std::string first = dir.write("c/tool", "#!/bin/sh\n", 0755);
    std::string second = dir.write("d/tool", "#!/bin/sh\n", 0755);

    EXPECT_EQ(ProgramLocator::locate("tool", {dir / "none/tool", plain, folder + "/tool", first, second}), first);
    EXPECT_EQ(ProgramLocator::locate("tool", {second, first}), second);
    EXPECT_EQ(ProgramLocator::locate("tool", {dir / "none/tool"}), std::nullopt);
    // Nothing at the named places: the Debian place.
    EXPECT_EQ(ProgramLocator::locate("env", {dir / "none/env"}), "/usr/bin/env");
    EXPECT_EQ(ProgramLocator::locate("tolvar-no-such-program"), std::nullopt);
}

TEST(ProgramLocatorTest, NamesWithASlashAreRefused) {
    EXPECT_EQ(ProgramLocator::locate("bin/env"), std::nullopt);
    EXPECT_EQ(ProgramLocator::locate("../usr/bin/env"), std::nullopt);
    EXPECT_EQ(ProgramLocator::locate(""), std::nullopt);
}

TEST(ProgramLocatorTest, OverridesComeFirstAndCanHideAProgram) {
    TempDir dir;
    std::string fake = dir.write("fake-env", "#!/bin/sh\n", 0755);
    {
        ScopedProgramOverride o("env", fake);
        EXPECT_EQ(ProgramLocator::locate("env", {"/usr/bin/env"}), fake);
        {
            ScopedProgramOverride hidden("env", std::nullopt);
            EXPECT_EQ(ProgramLocator::locate("env", {"/usr/bin/env"}), std::nullopt);
        }
        EXPECT_EQ(ProgramLocator::locate("env"), fake) << "the earlier override is back";
    }
    EXPECT_EQ(ProgramLocator::locate("env"), "/usr/bin/env");
}

TEST(ProgramLocatorTest, FolderFromTheEnvironmentComesBeforeTheCandidates) {
    TempDir dir;
    std::string fake = dir.write("env", "#!/bin/sh\n", 0755);
    dir.write("git", "not executable", 0644);
    {
        FolderVariable v(dir.path());
        EXPECT_EQ(ProgramLocator::locate("env", {"/usr/bin/env"}), fake);
        EXPECT_EQ(ProgramLocator::locate("git", {"/usr/bin/git"}), "/usr/bin/git") << "only executables count";
        ScopedProgramOverride o("env", "/bin/true");
        EXPECT_EQ(ProgramLocator::locate("env"), "/bin/true") << "the in-process override comes first";
    }
    {
        FolderVariable relative("relative/folder");
        EXPECT_EQ(ProgramLocator::locate("env"), "/usr/bin/env");
    }
}
