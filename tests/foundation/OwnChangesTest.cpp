#include "foundation/OwnChanges.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "TempHome.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

const Date now = Date::fromSeconds(1'800'000'000);

// Makes `name` in the folder and gives the folder's stamps before and after, as a delete of
// Tolvar's would be noted (a made entry moves the folder's time as a deleted one does).
std::pair<FolderStamp, FolderStamp> change(const std::string& folder, const std::string& name) {
    auto before = FolderStamp::of(folder);
    EXPECT_EQ(sh("touch -d '1 second ago' '" + folder + "' && mkdir '" + folder + "/" + name + "'"), 0);
    auto after = FolderStamp::of(folder);
    EXPECT_TRUE(before && after);
    return {*before, *after};
}

}  // namespace

// A folder's time as people left it: the time before Tolvar's own deletes while it still stands
// as they left it, its own time once anything else changed it.
TEST(OwnChanges, AFolderReadsAsPeopleLeftItUntilSomethingElseChangesIt) {
    TempHome home;
    const std::string folder = home / "wt";
    ASSERT_EQ(sh("mkdir '" + folder + "' && touch -d '2 hours ago' '" + folder + "'"), 0);
    const Date left = FolderStamp::of(folder)->modified();

    struct Case {
        const char* what;
        int deletes;        // of Tolvar's, one after the other
        bool changedAfter;  // something else changed the folder since
        bool personsTime;   // the answer is the time before the first delete
    };
    const Case cases[] = {
        {"one delete", 1, false, true},
        {"two deletes in a row", 2, false, true},
        {"a change after the delete", 1, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sh("touch -d '2 hours ago' '" + folder + "'"), 0);
        OwnChanges own;
        for (int i = 0; i < c.deletes; ++i) {
            std::string name = "d";
            name += std::to_string(++n);
            auto [before, after] = change(folder, name);
            own.note(before, after, now);
        }
        if (c.changedAfter) {
            ASSERT_EQ(sh("sleep 0.01 && touch '" + folder + "/mine'"), 0);
        }
        ASSERT_EQ(own.entries.size(), 1u) << "one entry per folder";
        const auto time = own.personalTime(folder);
        ASSERT_TRUE(time);
        if (c.personsTime) {
            EXPECT_NEAR(time->seconds, left.seconds, 5);
        } else {
            EXPECT_EQ(time->seconds, FolderStamp::of(folder)->modified().seconds);
        }
    }

    // Saved and read back, the entry still proves itself against the folder; another folder made
    // at the same path (a new inode) does not take it over.
    ASSERT_EQ(sh("touch -d '2 hours ago' '" + folder + "'"), 0);
    OwnChanges own;
    auto [before, after] = change(folder, "saved");
    own.note(before, after, now);
    ASSERT_TRUE(own.save(OwnChanges::file()).ok());
    EXPECT_NEAR(OwnChanges::load(OwnChanges::file()).personalTime(folder)->seconds, left.seconds, 5);
    char at[64];
    std::snprintf(at, sizeof at, "@%lld.%09lld", static_cast<long long>(after.seconds),
                  static_cast<long long>(after.nanoseconds));
    ASSERT_EQ(sh("rm -r '" + folder + "' && mkdir '" + folder + "' && touch -d '" + at + "' '" + folder + "'"), 0);
    auto again = FolderStamp::of(folder);
    ASSERT_TRUE(again);
    if (again->inode != after.inode) {
        EXPECT_EQ(OwnChanges::load(OwnChanges::file()).personalTime(folder)->seconds, again->modified().seconds);
    }
}
