/*
 * Checks how process rows are added up per macOS app bundle. One part settles which bundle a
 * program path belongs to, and the other feeds rows through that rule and compares the totals. A
 * row whose path has no bundle adds to no total, so the path rule decides what gets counted.
 */
#include "relief/AppTotal.hpp"

#include <gtest/gtest.h>

using namespace tolvar;
using Row = AppTotal::Row;

// A helper nested inside Editor.app counts for Editor, since the outermost bundle wins. The suffix
// match heeds letter case, a path that ends at the bundle itself gives none, and a Python
// framework inside an app gives none either.
TEST(AppBundle, TheOutermostBundleOfAPath) {
    struct Case {
        const char* path;
        std::optional<AppBundle> bundle;
    };
    const Case cases[] = {
        {"/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper",
         AppBundle{"/Applications/Editor.app", "Editor"}},
        {"/Applications/Mail.app/Contents/MacOS/Mail", AppBundle{"/Applications/Mail.app", "Mail"}},
        {"relative/X.app/bin", AppBundle{"relative/X.app", "X"}},
        {"/Applications/Tool.app/Contents/Frameworks/Python3.framework/bin/python3", std::nullopt},
        {"/Applications/Tool.app/Contents/Frameworks/Python.framework/bin/python", std::nullopt},
        {"/usr/bin/node", std::nullopt},
        {"/Applications/Editor.APP/Contents/MacOS/x", std::nullopt},
        {"/Applications/Editor.app", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(appBundle(c.path), c.bundle) << c.path;
}

TEST(AppTotals, SumPerBundleWithThePidOfTheApp) {
    std::vector<Row> rows{
        {101, 1.0, "/Applications/Editor.app/Contents/MacOS/Editor"},
        {102, 0.5, "/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper"},
        {103, 9.0, "/usr/local/bin/node"},
        {104, 2.0, "/Applications/Tool.app/Contents/Frameworks/Python3.framework/bin/python3"},
        {105, 0.7, "/Applications/Notes.app/Contents/MacOS/Notes"},
    };
    // Editor sums 1.0 + 0.5 = 1.5 over two rows and takes pid 100 from this map, not 101 or 102
    // from its rows. Notes has no entry and so no pid, and Other has no rows and so no total.
    auto totals = totalsByApp(rows, {{"/Applications/Editor.app", 100}, {"/Applications/Other.app", 7}});
    std::vector<AppTotal> expected{
        {"/Applications/Editor.app", "Editor", 100, 2, 1.5},
        {"/Applications/Notes.app", "Notes", std::nullopt, 1, 0.7},
    };
    EXPECT_EQ(totals, expected);
}

// Big leads with 2 and the rest tie at 1, so names decide. The two Same bundles tie again and keep
// row order, /z before /a, which shows that the path is no tie-breaker.
TEST(AppTotals, EqualSizesByNameThenFirstSeen) {
    std::vector<Row> rows{
        {1, 1, "/b/Zed.app/x"},  {2, 1, "/a/Alpha.app/x"}, {3, 2, "/c/Big.app/x"},
        {4, 1, "/z/Same.app/x"}, {5, 1, "/a/Same.app/x"},
    };
    std::vector<std::string> order;
    for (const auto& t : totalsByApp(rows, {})) order.push_back(t.bundle);
    EXPECT_EQ(order,
              (std::vector<std::string>{"/c/Big.app", "/a/Alpha.app", "/z/Same.app", "/a/Same.app", "/b/Zed.app"}));
}
