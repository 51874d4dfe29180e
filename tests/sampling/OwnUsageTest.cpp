/*
 * Checks SelfUsage first with a made-up usage source and clock, then on the running process, and
 * MemoryRelief on the real heap. The meter compares each good read with the last good one: CPU
 * time gained over clock time passed. A first read has nothing to compare with and gives 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "sampling/MemoryRelief.hpp"
#include "sampling/SelfUsage.hpp"

using namespace tolvar;

TEST(SelfUsage, MeasuresItsOwnProcessorShareBetweenReads) {
    std::uint64_t cpu = 1000, clock = 5'000'000'000;
    std::uint64_t footprint = 64ull << 20;
    bool fails = false;
    // The two factors bring both counts to nanoseconds: 1.0 for the clock and 1e7 for CPU, so 50
    // CPU units are 0.5 s.
    SelfUsage meter(SelfUsage::Source{[&]() -> std::optional<SelfUsage::Usage> {
                                          if (fails) return std::nullopt;
                                          return SelfUsage::Usage{cpu, footprint};
                                      },
                                      [&] { return clock; }},
                    1.0, 1e7);
    auto first = meter.read();
    EXPECT_EQ(first.cpuPercent, 0);
    EXPECT_EQ(first.memoryMB, 64);
    EXPECT_EQ(meter.read().cpuPercent, 0);  // no time between the reads
    clock += 2'000'000'000;
    cpu += 50;  // 0.5 s of CPU time in 2 s
    EXPECT_DOUBLE_EQ(meter.read().cpuPercent, 25);
    fails = true;
    auto failed = meter.read();
    EXPECT_EQ(failed.cpuPercent, 0);
    EXPECT_EQ(failed.memoryMB, 0);
    fails = false;
    // If the failed read had dropped the baseline, the next share would be 0.
    clock += 1'000'000'000;
    cpu += 100;
    EXPECT_DOUBLE_EQ(meter.read().cpuPercent, 100);  // measured from the last good read

    SelfUsage live;
    auto reading = live.read();
    EXPECT_EQ(reading.cpuPercent, 0);
    EXPECT_GT(reading.memoryMB, 0);
}

TEST(MemoryRelief, GivesBackAndReadsTheFootprint) {
    EXPECT_GT(MemoryRelief::footprintMB(), 0);
    {
        std::vector<std::unique_ptr<char[]>> blocks;
        // 256 blocks of 64 KiB make 16 MiB, all freed before release() is called.
        for (int i = 0; i < 256; ++i) {
            blocks.emplace_back(new char[64 * 1024]);
            std::fill_n(blocks.back().get(), 64 * 1024, 'x');
        }
    }
    EXPECT_GE(MemoryRelief::release(), 0);
}
