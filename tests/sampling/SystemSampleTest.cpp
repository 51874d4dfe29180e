/*
 * Checks how system readings are built, from kernel text up to the finished sample and its JSON
 * form. FakeSystem hands a Sampler figures the test has set, and Clock gives it a time the test
 * moves by hand. A Sampler carries its last ticks and volume figures from one sample() to the
 * next, so the order of calls within a test matters. The SystemRules tests feed fixed text and
 * numbers to parsers and threshold functions, while one test reads the real machine and can check
 * only ranges.
 */
#include "sampling/SystemSample.hpp"

#include <gtest/gtest.h>

#include "foundation/JsonCoding.hpp"
#include "platform/ProcFS.hpp"
#include "sampling/LiveSystemSource.hpp"
#include "sampling/Sampler.hpp"
#include "sampling/SystemRules.hpp"

using namespace tolvar;

namespace {

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// A system whose every figure the test sets, counting the costly volume requests.
class FakeSystem : public SystemSource {
public:
    std::optional<CpuTicks> ticks;
    std::optional<double> realFree;  // GB
    VolumeCapacity volume;           // bytes
    int volumeAsks = 0;

    std::optional<CpuTicks> cpuTicks() override { return ticks; }
    int activeProcessors() override { return 8; }
    Thermal thermal() override { return Thermal::fair; }
    std::optional<double> load1() override { return std::nullopt; }
    std::optional<double> physicalMemoryBytes() override { return 16 * gib; }
    std::optional<VMFigures> vmFigures() override { return std::nullopt; }
    std::optional<MemoryPressure> memoryPressure() override { return std::nullopt; }
    std::optional<SwapFigures> swap() override { return SwapFigures{1 * gib, 4 * gib}; }
    std::optional<double> realFreeBytes() override {
        if (!realFree) return std::nullopt;
        return *realFree * gib;
    }
    VolumeCapacity volumeCapacity() override {
        ++volumeAsks;
        return volume;
    }
};

struct Clock {
    Date now{1'700'000'000};
    std::function<Date()> fn() {
        // The lambda captures this, so the Clock must outlive the Sampler that holds the function;
        // the tests declare it first. A later change to now is seen at the next call.
        return [this] { return now; };
    }
};

}  // namespace

TEST(SystemSample, JsonFormLeavesOutAnAbsentRealFreeSpace) {
    SystemSample s;
    s.cpuPercent = 12.5;
    s.cores = 8;
    s.thermal = Thermal::serious;
    s.memoryPressure = MemoryPressure::warning;
    s.diskFreeGB = 40;
    json j = s;
    EXPECT_FALSE(j.contains("diskRealFreeGB"));
    EXPECT_EQ(j["thermal"], "serious");
    EXPECT_EQ(j["memoryPressure"], "warning");
    EXPECT_EQ(j.size(), 12u);
    auto back = decodeJSON<SystemSample>(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_FALSE(back->diskRealFreeGB);

    s.diskRealFreeGB = 38.5;
    j = s;
    EXPECT_EQ(j["diskRealFreeGB"], 38.5);
    EXPECT_EQ(decodeJSON<SystemSample>(j), s);
}

// Missing keys: the record round-trip table.
TEST(SystemSample, AnyMistypedKeyMakesTheReadingUnreadable) {
    SystemSample s;
    s.diskRealFreeGB = 1;
    // Each case starts from this full copy, so the one spoilt key is the only possible reason for
    // the refusal. Enum names are case-sensitive, and a count must be whole.
    const json full = s;
    json j = full;
    j["thermal"] = "warm";
    EXPECT_FALSE(decodeJSON<SystemSample>(j));
    j = full;
    j["memoryPressure"] = "Normal";
    EXPECT_FALSE(decodeJSON<SystemSample>(j));
    j = full;
    j["cores"] = 2.5;
    EXPECT_FALSE(decodeJSON<SystemSample>(j));
    j = full;
    j["diskFreeGB"] = "1";
    EXPECT_FALSE(decodeJSON<SystemSample>(j));
}

TEST(SystemSample, DerivedFigures) {
    SystemSample s;
    EXPECT_EQ(s.diskUsedPercent(), 0);  // no capacity
    EXPECT_FALSE(s.diskKnown());
    EXPECT_EQ(s.memoryPercent(), 0);
    EXPECT_EQ(s.swapPercent(), 0);
    s.diskTotalGB = 100;
    s.diskFreeGB = 150;
    EXPECT_EQ(s.diskUsedPercent(), 0);  // more free than capacity
    EXPECT_EQ(s.purgeableGB(), 0);      // no real free space: nothing purgeable
    EXPECT_TRUE(s.diskKnown());
    s.diskFreeGB = 30;
    // Once the real free space is known it drives the used share: (100 - 20) / 100 is 80 %, not
    // the 70 % that 30 GB free would give. The purgeable part is the gap, 30 - 20 = 10.
    s.diskRealFreeGB = 20;
    EXPECT_DOUBLE_EQ(s.purgeableGB(), 10);
    EXPECT_DOUBLE_EQ(s.realFreeGB(), 20);
    EXPECT_DOUBLE_EQ(s.diskUsedPercent(), 80);
    s.diskRealFreeGB = -5;
    EXPECT_EQ(s.diskUsedPercent(), 100);
    s.memoryTotalGB = 16;
    s.memoryUsedGB = 4;
    s.swapTotalGB = 2;
    s.swapUsedGB = 1;
    EXPECT_DOUBLE_EQ(s.memoryPercent(), 25);
    EXPECT_DOUBLE_EQ(s.swapPercent(), 50);
    EXPECT_LT(Thermal::nominal, Thermal::fair);
    EXPECT_LT(Thermal::fair, Thermal::serious);
    EXPECT_LT(Thermal::serious, Thermal::critical);
}

// The first reading has nothing before it: it looks twice, a moment apart, and gives the share
// between the two looks, not 0 % on a busy machine.
TEST(Sampler, TheFirstReadingComparesWithALookAMomentBefore) {
    auto system = std::make_shared<FakeSystem>();
    Clock clock;
    std::vector<double> pauses;
    // The injected pause moves the ticks between the two looks, from 1000/5000 to 1090/5100, which
    // is 90 busy of 100. It dereferences ticks, so they must be set before sample() is called.
    Sampler sampler(system, clock.fn(), [&](double seconds) {
        pauses.push_back(seconds);
        system->ticks = CpuTicks{system->ticks->busy + 90, system->ticks->total + 100};  // 90 % busy meanwhile
    });
    system->ticks = CpuTicks{1000, 5000};
    EXPECT_DOUBLE_EQ(sampler.sample().cpuPercent, 90);
    EXPECT_EQ(pauses, std::vector<double>{Sampler::firstGapSeconds});
    EXPECT_EQ(sampler.lastTicks(), (CpuTicks{1090, 5100}));
    system->ticks = CpuTicks{1100, 5200};  // later readings compare with the one before, without a pause
    EXPECT_DOUBLE_EQ(sampler.sample().cpuPercent, 10);
    EXPECT_EQ(pauses.size(), 1u);

    // Ticks refused at the first reading: no pause, and the first ticks read later get their own.
    auto refusing = std::make_shared<FakeSystem>();
    int waits = 0;
    Sampler later(refusing, clock.fn(), [&](double) {
        ++waits;
        refusing->ticks = CpuTicks{60, 200};
    });
    // With no ticks there is nothing to compare, so the reading is 0 and the two-look start is
    // still owed. The next sample pauses once, and 10/100 to 60/200 gives 50 of 100.
    EXPECT_EQ(later.sample().cpuPercent, 0);
    EXPECT_EQ(waits, 0);
    refusing->ticks = CpuTicks{10, 100};
    EXPECT_DOUBLE_EQ(later.sample().cpuPercent, 50);
    EXPECT_EQ(waits, 1);
}

TEST(Sampler, ProcessorShareComesFromTheTicksBetweenReadings) {
    auto system = std::make_shared<FakeSystem>();
    Clock clock;
    // No pause function is passed, and the fake's ticks stand still between the two looks, so the
    // first reading comes out as 0.
    Sampler sampler(system, clock.fn());
    system->ticks = CpuTicks{100, 1000};
    EXPECT_EQ(sampler.sample().cpuPercent, 0);  // first reading
    system->ticks = CpuTicks{150, 1200};
    EXPECT_DOUBLE_EQ(sampler.sample().cpuPercent, 25);
    EXPECT_EQ(sampler.sample().cpuPercent, 0);  // no tick elapsed
    system->ticks.reset();                      // refused: 0, and the last ticks are kept
    EXPECT_EQ(sampler.sample().cpuPercent, 0);
    EXPECT_EQ(sampler.lastTicks(), (CpuTicks{150, 1200}));
    // The difference spans the refused reading: 250 - 150 = 100 busy over 1400 - 1200 = 200
    // elapsed, so 50 %.
    system->ticks = CpuTicks{250, 1400};
    EXPECT_DOUBLE_EQ(sampler.sample().cpuPercent, 50);
    system->ticks = CpuTicks{240, 1500};  // busy went backwards
    EXPECT_EQ(sampler.sample().cpuPercent, 0);

    auto s = sampler.sample();
    EXPECT_EQ(s.cores, 8);
    EXPECT_EQ(s.thermal, Thermal::fair);
    EXPECT_EQ(s.load1, 0);
    EXPECT_EQ(s.memoryTotalGB, 16);
    EXPECT_EQ(s.memoryUsedGB, 0);  // refused figures keep their defaults
    EXPECT_EQ(s.memoryPressure, MemoryPressure::normal);
    EXPECT_EQ(s.swapUsedGB, 1);
    EXPECT_EQ(s.swapTotalGB, 4);
}

TEST(Sampler, VolumeFiguresAreReusedForFiveMinutesAndFollowTheRealFreeSpace) {
    auto system = std::make_shared<FakeSystem>();
    Clock clock;
    Sampler sampler(system, clock.fn());
    system->realFree = 40;
    // The volume reports 50 GB free where 40 GB is really free, and that 10 GB gap is what the
    // cache carries forward.
    system->volume = VolumeCapacity{50 * gib, 500 * gib};
    auto first = sampler.sample();
    EXPECT_EQ(first.diskFreeGB, 50);
    EXPECT_EQ(first.diskRealFreeGB, 40);
    EXPECT_EQ(first.diskTotalGB, 500);
    EXPECT_EQ(system->volumeAsks, 1);

    clock.now += 100;
    // Within the five minutes the cached gap is added to the fresh real free space: 38 + 10 = 48,
    // then 60 + 10 = 70. The free figure therefore moves at once without another costly request.
    system->realFree = 38;
    EXPECT_EQ(sampler.sample().diskFreeGB, 48);
    system->realFree = 60;
    auto moved = sampler.sample();
    EXPECT_EQ(moved.diskFreeGB, 70);
    EXPECT_EQ(moved.diskTotalGB, 500);
    EXPECT_EQ(system->volumeAsks, 1);

    clock.now += 199.9;  // 299.9 s old: still cached
    sampler.sample();
    EXPECT_EQ(system->volumeAsks, 1);
    clock.now += 0.1;  // exactly 300 s: asked again
    sampler.sample();
    EXPECT_EQ(system->volumeAsks, 2);

    sampler.forgetDisk();
    sampler.sample();
    EXPECT_EQ(system->volumeAsks, 3);
}

TEST(Sampler, AFailedFileSystemCallIsNeverCached) {
    auto system = std::make_shared<FakeSystem>();
    Clock clock;
    Sampler sampler(system, clock.fn());
    // Without the real free space there is no gap to carry forward. The volume figures are used as
    // they are, and the next sample asks again although only 10 s have passed.
    system->realFree.reset();
    system->volume = VolumeCapacity{50 * gib, 500 * gib};
    auto s = sampler.sample();
    EXPECT_FALSE(s.diskRealFreeGB);
    EXPECT_EQ(s.diskFreeGB, 50);
    EXPECT_EQ(s.diskTotalGB, 500);
    EXPECT_FALSE(sampler.important());
    clock.now += 10;
    sampler.sample();
    EXPECT_EQ(system->volumeAsks, 2);
    EXPECT_FALSE(json(sampler.sample()).contains("diskRealFreeGB"));
}

TEST(Sampler, AFailedVolumeRequestFallsBackToTheRealFreeSpaceAndIsCached) {
    auto system = std::make_shared<FakeSystem>();
    Clock clock;
    Sampler sampler(system, clock.fn());
    system->realFree = 30;
    system->volume = VolumeCapacity{};
    auto s = sampler.sample();
    EXPECT_EQ(s.diskFreeGB, 30);
    EXPECT_EQ(s.diskTotalGB, 0);
    // Good figures are available from here on, but the failed request is held like an answer. At
    // 299 s the free figure is still the 30 GB really free, and the total of 0 still means an
    // unknown disk.
    system->volume = VolumeCapacity{80 * gib, 500 * gib};
    clock.now += 299;
    s = sampler.sample();
    EXPECT_EQ(s.diskFreeGB, 30);
    EXPECT_EQ(s.diskTotalGB, 0);
    EXPECT_EQ(system->volumeAsks, 1);
}

TEST(Sampler, LiveReadingOfThisMachine) {
    Sampler sampler;
    auto s = sampler.sample();
    EXPECT_GT(s.cores, 0);
    EXPECT_GT(s.memoryTotalGB, 0);
    EXPECT_GT(s.memoryUsedGB, 0);
    EXPECT_LE(s.memoryUsedGB, s.memoryTotalGB);
    ASSERT_TRUE(s.diskRealFreeGB);
    EXPECT_GT(s.diskTotalGB, 0);
    EXPECT_GE(s.diskFreeGB, *s.diskRealFreeGB);
    EXPECT_GE(s.swapTotalGB, s.swapUsedGB);
    auto again = sampler.sample();
    EXPECT_GE(again.cpuPercent, 0);
    EXPECT_LE(again.cpuPercent, 100);
}

TEST(SystemRules, ProcessorTicks) {
    auto line = procfs::parseCpuLine("cpu  10 2 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4\n");
    ASSERT_TRUE(line);
    // Idle (400) and iowait (5) count only towards the total: 63 busy out of 468. The last two
    // fields, guest time, are left out because the kernel already includes them in user and nice
    // time.
    EXPECT_EQ(cpuTicksFrom(*line), (CpuTicks{10 + 2 + 30 + 6 + 7 + 8, 10 + 2 + 30 + 6 + 7 + 8 + 400 + 5}));
    EXPECT_FALSE(procfs::parseCpuLine("cpu0 1 2 3 4"));
    EXPECT_FALSE(procfs::parseCpuLine("cpu  1 2"));
}

TEST(SystemRules, MemoryPressureLevels) {
    using P = procfs::Pressure;
    const std::uint64_t total = 1000;
    struct Case {
        std::optional<P> psi;
        std::optional<std::uint64_t> available;
        std::optional<MemoryPressure> expected;
    };
    // Either source can raise the level alone. Pressure counts from 10 inclusive, with the second
    // figure the graver one. Available memory counts strictly below a tenth: 100 of 1000 is
    // normal, 99 a warning and 49 critical. With neither source the answer is absent, not normal.
    const std::vector<Case> cases{
        {P{0, 0}, 500, MemoryPressure::normal},
        {P{9.99, 9.99}, 100, MemoryPressure::normal},
        {P{10, 0}, 500, MemoryPressure::warning},
        {P{0, 10}, 500, MemoryPressure::critical},
        {P{0, 0}, 99, MemoryPressure::warning},
        {P{0, 0}, 49, MemoryPressure::critical},
        {std::nullopt, 49, MemoryPressure::critical},
        {std::nullopt, 500, MemoryPressure::normal},
        {P{12, 0}, std::nullopt, MemoryPressure::warning},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pressureLevel(c.psi, c.available, c.available ? std::optional<std::uint64_t>(total) : std::nullopt),
                  c.expected)
            << (c.psi ? c.psi->someAvg10 : -1) << " " << c.available.value_or(0);

    auto psi = procfs::parsePressure(
        "some avg10=12.50 avg60=3.00 avg300=1.00 total=5\nfull avg10=0.75 avg60=0.00 avg300=0.00 total=1\n");
    ASSERT_TRUE(psi);
    EXPECT_DOUBLE_EQ(psi->someAvg10, 12.5);
    EXPECT_DOUBLE_EQ(psi->fullAvg10, 0.75);
    EXPECT_FALSE(procfs::parsePressure(""));
}

TEST(SystemRules, ThermalStateFromZones) {
    using Z = procfs::ThermalZone;
    using T = procfs::ThermalTrip;
    // Two passive trips, with the higher listed first, so the lowest must be looked for: 85 gives
    // fair from 75 and serious from 85. The active trip at 50 is ignored, which is why 60 stays
    // nominal.
    const std::vector<T> trips{{"active", 50}, {"passive", 90}, {"passive", 85}, {"critical", 105}};
    EXPECT_EQ(thermalFromZones({}), Thermal::nominal);
    EXPECT_EQ(thermalFromZones({Z{60, trips}}), Thermal::nominal);
    EXPECT_EQ(thermalFromZones({Z{75, trips}}), Thermal::fair);  // within 10 °C of the lowest passive trip
    EXPECT_EQ(thermalFromZones({Z{85, trips}}), Thermal::serious);
    EXPECT_EQ(thermalFromZones({Z{105, trips}}), Thermal::critical);
    EXPECT_EQ(thermalFromZones({Z{99, {{"hot", 95}}}}), Thermal::critical);
    EXPECT_EQ(thermalFromZones({Z{99, {}}}), Thermal::nominal);  // nothing to compare with
    // The worst zone decides: 40 is nominal, 86 is serious, and the zone without trips adds
    // nothing.
    EXPECT_EQ(thermalFromZones({Z{40, trips}, Z{86, trips}, Z{20, {}}}), Thermal::serious);
}

TEST(SystemRules, KernelTables) {
    // Rows in kB become bytes, so 16384 kB is 16384 * 1024, while a row without a unit is a plain
    // count and stays 3.
    auto meminfo =
        procfs::parseMeminfo("MemTotal:       16384 kB\nMemAvailable:    8192 kB\nHugePages_Total:       3\n");
    EXPECT_EQ(meminfo["MemTotal"], 16384u * 1024);
    EXPECT_EQ(meminfo["MemAvailable"], 8192u * 1024);
    EXPECT_EQ(meminfo["HugePages_Total"], 3u);

    // A program name may itself hold spaces and brackets, so it runs to the last closing bracket.
    // Stopping at the first would give "a b" and shift the fields behind it.
    auto stat = procfs::parseStat("42 (a b) c)) S 7 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 12345 1000 10");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->comm, "a b) c)");
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 7);
    EXPECT_EQ(stat->utime, 250u);
    EXPECT_EQ(stat->stime, 50u);
    EXPECT_EQ(stat->starttime, 12345u);
    EXPECT_FALSE(procfs::parseStat("42 (cut short) S 7"));

    const char* tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 100 0 0 "
        "10 0\n"
        "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 4343 1 0 20 4 30 "
        "10 -1\n";
    // State 0A is a listening socket and 01 an established one, so only the first row's inode is
    // returned.
    EXPECT_EQ(procfs::parseListeningInodes(tcp), (std::set<std::uint64_t>{4242}));
}
