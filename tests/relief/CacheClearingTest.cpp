/*
 * Checks when caches and Docker data may be cleared to win back disk space, and which running
 * program keeps a cache from being touched. The clearing rules are pure functions of free space,
 * the time and result of the last clean, and the config, so a fixed time stands in for the clock.
 * Docker follows the same spacing as caches but has a switch of its own.
 */
#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "relief/CacheClearing.hpp"

using namespace tolvar;

namespace {
const Date t0{1'700'000'000};
}

TEST(CacheClearing, CacheInUseFollowsTheTableOrder) {
    // If several users of a cache run, the first in the table is named: Xcode, although xcodebuild
    // is listed first here. Cache names are matched by letter case, and a program counts just for
    // its own caches, so npm does not block DerivedData.
    const std::string derived = "/home/u/Library/Developer/Xcode/DerivedData";
    EXPECT_EQ(cacheInUse(derived, {"xcodebuild"}), "xcodebuild");
    EXPECT_EQ(cacheInUse(derived, {"xcodebuild", "Xcode"}), "Xcode");
    EXPECT_FALSE(cacheInUse("/home/u/Library/Developer/Xcode/deriveddata", {"Xcode"}).has_value());
    EXPECT_FALSE(cacheInUse(derived, {"npm"}).has_value());
    EXPECT_EQ(cacheInUse("/home/u/Library/Caches/org.swift.swiftpm", {"XCBBuildService", "swift-package"}),
              "swift-package");
    EXPECT_EQ(cacheInUse("/home/u/.npm/_cacache", {"npx"}), "npx");
    EXPECT_EQ(cacheInUse("/home/u/Library/Caches/ReactNative", {"XCBBuildService"}), "XCBBuildService");
    EXPECT_FALSE(cacheInUse("/home/u/Library/Caches/Yarn", {"yarn", "npm"}).has_value());
    EXPECT_EQ(cacheUsers().size(), 14u);
    EXPECT_EQ(cacheUsers().front().first, "DerivedData");
}

TEST(CacheClearing, ThresholdAndFirstClean) {
    Config config;
    EXPECT_FALSE(shouldClearCaches(1, std::nullopt, t0, config, std::nullopt, std::nullopt));  // 0 = never
    config.care.cleanCachesBelowGB = 20;
    // Free space must be strictly below the limit, so exactly 20 does not clear. A negative amount
    // never counts as low, though 0 does.
    EXPECT_FALSE(shouldClearCaches(20, std::nullopt, t0, config, std::nullopt, std::nullopt));
    EXPECT_TRUE(shouldClearCaches(19.9, std::nullopt, t0, config, std::nullopt, std::nullopt));
    EXPECT_FALSE(shouldClearCaches(-1, std::nullopt, t0, config, std::nullopt, std::nullopt));
    EXPECT_TRUE(shouldClearCaches(0, std::nullopt, t0, config, std::nullopt, std::nullopt));
}

TEST(CacheClearing, SpacingAndBackOff) {
    Config config;  // diskFreeCriticalGB 10, diskFloorGB 3
    config.care.cleanCachesBelowGB = 20;
    struct Case {
        const char* what;
        double free;
        double ago;
        std::optional<double> freed;
        std::optional<double> freeAtLast;
        bool clear;
    };
    // The normal gap is 6 hours, cut to 15 minutes below 10 GB free and 5 minutes below 3 GB. A
    // clean that freed under 0.5 GB forces a 2 hour wait, unless space is below critical and has
    // since fallen by 2 GB. So 4 down to 2 clears after an hour, while 3.5 down to 2 does not.
    const Case cases[] = {
        {"3 hours ago, above critical", 15, 3 * 3600, 4, 15, false},
        {"6 hours ago", 15, 6 * 3600, 4, 15, true},
        {"below critical, 15 minutes", 9, 900, 4, 9, true},
        {"below critical, 14 minutes", 9, 899, 4, 9, false},
        {"below the floor, 5 minutes", 2.9, 300, 4, 3, true},
        {"below the floor, under 5 minutes", 2.9, 299, 4, 3, false},
        {"freed nothing an hour ago, fell 1.5 GB", 2, 3600, 0.2, 3.5, false},
        {"freed nothing an hour ago, fell 2 GB, below floor", 2, 3600, 0.2, 4, true},
        {"freed nothing an hour ago, fell 2 GB, below critical", 8, 3600, 0.2, 10, true},
        {"freed nothing an hour ago, fell 2 GB, above critical", 12, 3600, 0.2, 14, false},
        {"freed nothing, amount at last clean unknown", 2, 3600, 0.2, std::nullopt, false},
        {"freed nothing two hours ago", 2, 7200, 0.2, 2, true},
        {"freed exactly the nothing mark", 2, 3600, 0.5, 2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shouldClearCaches(c.free, t0 - c.ago, t0, config, c.freed, c.freeAtLast), c.clear) << c.what;
}

TEST(CacheClearing, DockerRule) {
    Config config;  // cleanCachesBelowGB 0, clearWhenDiskLow off
    EXPECT_FALSE(shouldClearDocker(5, std::nullopt, t0, config, std::nullopt, std::nullopt));
    config.docker.clearWhenDiskLow = true;
    EXPECT_TRUE(shouldClearDocker(19.9, std::nullopt, t0, config, std::nullopt, std::nullopt));  // 20 GB stands in
    EXPECT_FALSE(shouldClearDocker(20, std::nullopt, t0, config, std::nullopt, std::nullopt));
    config.care.cleanCachesBelowGB = 40;
    EXPECT_TRUE(shouldClearDocker(30, std::nullopt, t0, config, std::nullopt, std::nullopt));
    // 30 GB is under the limit of 40 but above critical, so one hour is short of the 6 hour gap.
    // In the next check the last run freed 0.1 GB, but space fell from 4.5 to 2, which lifts the
    // wait.
    EXPECT_FALSE(shouldClearDocker(30, t0 - 3600, t0, config, 3, 30));
    EXPECT_TRUE(shouldClearDocker(2, t0 - 3600, t0, config, 0.1, 4.5));
}
