/*
 * Checks how Linux mountinfo text becomes mount point, type and source, and which types count as
 * network file systems.
 */
#include <gtest/gtest.h>

#include "platform/Mounts.hpp"

using namespace tolvar;

TEST(Mounts, NetworkFileSystemsFromMountinfoAreRemote) {
    auto rows = mounts::parseMountinfo(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:40 / /net/share rw,relatime shared:2 - nfs4 server:/export rw\n"
        "41 22 0:41 / /mnt/my\\040files rw - fuse.sshfs me@host: rw\n"
        "42 22 0:42 / /dev/shm rw - tmpfs tmpfs rw\n"
        "broken line\n");
    // Five lines give four rows, as the broken one is skipped. Some rows lack the optional
    // "shared:" field, so the type is found by the lone dash.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], (mounts::Mount{"/net/share", "nfs4", "server:/export"}));
    // Mountinfo writes a space in a path as \040.
    EXPECT_EQ(rows[2], (mounts::Mount{"/mnt/my files", "fuse.sshfs", "me@host:"}));
    EXPECT_TRUE(mounts::isNetworkType("nfs4"));
    EXPECT_TRUE(mounts::isNetworkType("cifs"));
    EXPECT_TRUE(mounts::isNetworkType("fuse.sshfs"));
    EXPECT_FALSE(mounts::isNetworkType("ext4"));
    EXPECT_FALSE(mounts::isNetworkType("fuse.portal"));
    EXPECT_FALSE(mounts::current().empty());
}
