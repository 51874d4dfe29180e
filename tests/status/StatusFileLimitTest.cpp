/*
 * Checks that Status::load() refuses a record by its file size, around Status::fileLimit, and that
 * repeated loads of an oversized file cost almost no reading.
 */
#include <gtest/gtest.h>

#include "ChildProcess.hpp"
#include "StatusFixtures.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "status/Status.hpp"

using namespace tolvar;

TEST(StatusFileLimit, ARecordPastTheLimitReadsAsNoneWithoutBeingReadWhole) {
    test::TempDir dir;
    const std::string path = dir / "status.json";
    Status near = test::richStatus();
    // Leaves 1 MiB below the limit for the rest of the record, which has to fit in there for the
    // load to succeed.
    near.events.front().text = std::string(Status::fileLimit - (1u << 20), 'x');
    ASSERT_TRUE(near.save(path));
    EXPECT_TRUE(Status::load(path)) << "just below the limit it still loads";

    Status past = test::richStatus();
    past.events.front().text = std::string(Status::fileLimit, 'x');
    ASSERT_TRUE(past.save(path));
    EXPECT_FALSE(Status::load(path)) << "a sound record, but too large to be the helper's";

    // 400 MB by its size, sparse on disk: its size alone refuses it, nothing of it is read.
    ASSERT_EQ(::truncate(path.c_str(), 400 << 20), 0);
    // The counter keeps running, so only the difference counts.
    auto before = test::bytesReadSoFar();
    for (int poll = 0; poll < 15; ++poll) EXPECT_FALSE(Status::load(path));
    EXPECT_LT(test::bytesReadSoFar() - before, 1u << 20) << "15 polls";
}
