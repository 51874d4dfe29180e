/*
 * Checks which path ProgramLocator picks for a program name. The tests build temporary folders
 * with usable and unusable candidates, then compare the answer with the expected path or with
 * nullopt. Overrides and environment changes are scoped objects, so leaving a block brings the
 * earlier state back, and nested ones must end in reverse order.
 */
#include "platform/ProgramLocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "TempHome.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

namespace {

// Sets an environment variable for a scope and puts the earlier value back.
class ScopedVariable {
public:
    // Keeps the name pointer without copying the text, so the name must outlive this object; the
    // tests pass string literals.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // A variable that was unset leaves earlier_ empty, and the destructor then removes it
        // instead of setting it to an empty string.
        if (const char* v = std::getenv(name)) earlier_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (earlier_)
            ::setenv(name_, earlier_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> earlier_;
};

}  // namespace

TEST(ProgramLocatorTest, FirstExecutableCandidateWinsThenTheDebianPlace) {
    TempDir dir;
    // Exists but has no execute bit, so the search has to pass over it.
    std::string plain = dir.write("a/tool", "x", 0644);
    std::string folder = dir / "b";
    dir.write("b/tool/inner", "x");  // "b/tool" is a folder
    std::string first = dir.write("c/tool", "#!/bin/sh\n", 0755);
    std::string second = dir.write("d/tool", "#!/bin/sh\n", 0755);

    // A missing path, a file without execute permission and a folder are skipped in turn; both
    // remaining candidates are usable, and the earlier one wins.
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
            // An override holding nullopt means not found, even though the candidate given below
            // exists.
            ScopedProgramOverride hidden("env", std::nullopt);
            EXPECT_EQ(ProgramLocator::locate("env", {"/usr/bin/env"}), std::nullopt);
        }
        EXPECT_EQ(ProgramLocator::locate("env"), fake) << "the earlier override is back";
    }
    EXPECT_EQ(ProgramLocator::locate("env"), "/usr/bin/env");
}

TEST(ProgramLocatorTest, NothingFromTheEnvironmentRedirectsTheSearch) {
    TempDir dir;
    dir.write("env", "#!/bin/sh\n", 0755);
    // This name exists nowhere but in the temporary folder, so finding it would prove that PATH or
    // the folder variable was consulted.
    dir.write("tolvar-fake-tool", "#!/bin/sh\n", 0755);
    // The variable that once pointed the search at a folder, and the search path itself.
    ScopedVariable folder("TOLVAR_PROGRAM_DIR", dir.path());
    ScopedVariable path("PATH", dir.path());
    EXPECT_EQ(ProgramLocator::locate("env", {"/usr/bin/env"}), "/usr/bin/env");
    EXPECT_EQ(ProgramLocator::locate("env"), "/usr/bin/env");
    EXPECT_EQ(ProgramLocator::locate("tolvar-fake-tool"), std::nullopt);
}
