// The advisor's cards on CPU, heat, memory and swap.
#include <gtest/gtest.h>

#include "AdvisorCards.hpp"

#include "StatusFixtures.hpp"
#include "foundation/Config.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

using test::find;
using test::ids;

const Date now = Date::fromSeconds(1'750'000'000);

// Memory is a fixed 0.5 GB, as only the CPU share matters in these tests. `big` does the reverse,
// with no CPU.
Program busy(std::int32_t pid, const std::string& name, double cpu, std::optional<std::string> startedBy = {}) {
    Program p = test::program(pid, name, 0.5, cpu);
    p.startedBy = std::move(startedBy);
    return p;
}

Program big(std::int32_t pid, const std::string& name, double gb, std::optional<std::string> startedBy = {},
            bool isApp = false) {
    Program p = test::program(pid, name, gb, 0);
    p.startedBy = std::move(startedBy);
    p.isApp = isApp;
    return p;
}

DeviceStatus device(DeviceKind kind, double idle, double gb) {
    DeviceStatus d;
    d.kind = kind;
    d.idleSeconds = idle;
    d.gb = gb;
    return d;
}

}  // namespace

TEST(AdvisorLoad, CPUCardsByTheFirstRuleThatApplies) {
    Status status(now);
    Config config;
    config.calm.never = {"zoom"};
    // One program for each rule: 25% of a core is enough for a card and 24.9 isn't, and "zoom" in
    // calm.never also covers "ZOOM.us", whatever the case. The two clangs differ in who started
    // them, which makes one a build of an AI session and the other a plain program.
    status.topCPU = {busy(1, "kernel_task", 300),
                     busy(2, "clang", 120, "claude ← zsh"),
                     busy(3, "clang", 80, "zsh ← Terminal"),
                     busy(4, "node", 25),
                     busy(5, "node", 24.9),
                     busy(6, "ZOOM.us", 90),
                     busy(7, "cargo", 60, "Claude")};
    // The system rule comes before the check for calmed programs, so kernel_task keeps its card
    // although it is in this list.
    status.calmed = {test::program(1, "kernel_task")};
    auto cards = Advisor::cpuAdvice(status, config, false);
    EXPECT_EQ(ids(cards), (std::vector<std::string>{"sys-1", "build-2", "slow-3", "slow-4", "slow-7"}));

    EXPECT_EQ(cards[0].title, "kernel_task is busy");
    EXPECT_EQ(cards[0].risk, "None: it's part of the system (or Tolvar) and is left alone.");
    EXPECT_EQ(cards[0].action, Suggestion::Action::none());
    EXPECT_EQ(cards[1].title, "A build or script from an AI session is running (clang)");
    EXPECT_EQ(cards[1].detail,
              "Started by claude ← zsh. It ends on its own; slowing it keeps the computer cooler while it runs.");
    // The action holds the whole program, taken from the list the advisor read; index 1 is pid 2.
    EXPECT_EQ(cards[1].action, Suggestion::Action::slowDown(status.topCPU[1]));
    EXPECT_EQ(cards[2].title, "Slow down clang");
    EXPECT_EQ(cards[2].detail, "Using 80% of a core. Slowed down, it gets only spare CPU.");
    EXPECT_EQ(cards[2].gain, "More CPU for everything else");
    EXPECT_EQ(cards[2].safety, std::nullopt);

    // Once calmed, the build card stays with no button; a plain program gets no card.
    status.calmed.push_back(test::program(2, "clang"));
    status.calmed.push_back(test::program(3, "clang"));
    // The last argument asks for the heat form: it adds the two cooling cards at the end and words
    // the gain as less heat.
    cards = Advisor::cpuAdvice(status, config, true);
    EXPECT_EQ(ids(cards), (std::vector<std::string>{"sys-1", "build-2", "slow-4", "slow-7", "auto-calm", "airflow"}));
    EXPECT_EQ(find(cards, "build-2")->action, Suggestion::Action::none());
    EXPECT_EQ(find(cards, "slow-4")->gain, "Less heat");
}

TEST(AdvisorLoad, HeatFormEndsWithTheCoolingCards) {
    Status status(now);
    Config config;
    auto cards = Advisor::cpuAdvice(status, config, true);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"auto-calm", "airflow"}));
    EXPECT_EQ(cards[0].title, "Automatic cooling is on");
    EXPECT_EQ(cards[0].detail,
              "When the computer is hot or CPU stays over 85% for 2 minutes, Tolvar slows the busiest programs (up to "
              "2) and restores them once it's calm.");
    // Turning cooling off changes the title and keeps the card, so the list has the same length
    // either way.
    config.calm.enabled = false;
    cards = Advisor::cpuAdvice(status, config, true);
    EXPECT_EQ(cards[0].title, "Automatic cooling is off");
    EXPECT_EQ(cards[1].risk, "None.");
    // With no busy programs and no devices, the plain CPU form has nothing to say.
    EXPECT_TRUE(Advisor::cpuAdvice(status, config, false).empty());
}

TEST(AdvisorLoad, DevicesInTheCPUAndMemoryLists) {
    Status status(now);
    // 10 s idle counts as in use, and 7,200 s is shown as 2.0 h. A size of 0 means there is no
    // figure to name, so the gain speaks of memory without a number.
    status.devices = {device(DeviceKind::iosSimulator, 10, 2.5), device(DeviceKind::androidEmulator, 7200, 0)};
    auto cpu = Advisor::cpuAdvice(status, Config{}, false);
    ASSERT_EQ(ids(cpu), (std::vector<std::string>{"dev-iosSimulator", "dev-androidEmulator"}));
    EXPECT_EQ(cpu[0].title, "Shut down the iOS Simulator");
    EXPECT_EQ(cpu[0].detail, "It's in use right now.");
    EXPECT_EQ(cpu[0].gain, "About 2.5 GB of memory and its CPU");
    EXPECT_EQ(cpu[1].detail, "Unused for 2.0 h. It keeps using CPU and memory in the background.");
    EXPECT_EQ(cpu[1].gain, "Its CPU and memory");
    EXPECT_EQ(cpu[1].action, Suggestion::Action::shutDown(DeviceKind::androidEmulator));

    auto memory = Advisor::memoryAdvice(status, Config{}, false);
    // The memory list leaves out a device in use, even one with 2.5 GB, while the CPU list shows
    // both.
    ASSERT_EQ(ids(memory), (std::vector<std::string>{"dev-androidEmulator"}));
    EXPECT_EQ(memory[0].detail, "Unused for 2.0 h.");
    EXPECT_EQ(memory[0].gain, "Its memory");
}

TEST(AdvisorLoad, QuitCardsWithTheirDetailAndRisk) {
    Status status(now);
    Config config;
    config.agents.protect = {"postgres"};
    // The limit is 1.5 GB: python3 is just on it and node at 1.49 is under. kernel_task gets no
    // card here, unlike in the CPU list, because a system program can't be quit. The cards follow
    // the order of this list, not the sizes.
    status.topMemory = {big(1, "kernel_task", 4),
                        big(2, "Google Chrome Helper (Renderer)", 2, std::string("Google Chrome")),
                        big(3, "Claude", 3, std::nullopt, true),
                        big(4, "python3", 1.5, std::string("claude ← zsh")),
                        big(5, "java", 1.6),
                        big(6, "Postgres", 2),
                        big(7, "node", 1.49)};
    auto cards = Advisor::memoryAdvice(status, config, false);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"quit-2", "quit-3", "quit-4", "quit-5", "quit-6"}));
    EXPECT_EQ(cards[0].title, "Quit Google Chrome Helper (Renderer)");
    EXPECT_EQ(cards[0].detail, "Started by Google Chrome.");
    // The name in front of the bracket is taken as the program it is part of, so the text says
    // "Google Chrome Helper" although the starter is "Google Chrome".
    EXPECT_EQ(cards[0].risk,
              "It's part of Google Chrome Helper: quitting it closes that part (a window, a tab or what it runs) and "
              "Google Chrome Helper may start it again.");
    EXPECT_EQ(cards[0].gain, "About 2.0 GB of memory");
    EXPECT_EQ(cards[1].risk,
              "Unsaved work in it may be lost. It's asked to quit normally, so most apps save first. Quitting Claude "
              "itself stops every session running in it.");
    EXPECT_EQ(cards[2].risk,
              "An AI session started it and may start it again; the stop is written to STOPPED-BY-TOLVAR.md so "
              "sessions ask you first.");
    EXPECT_EQ(cards[3].detail, "Started by you or the system.");
    EXPECT_EQ(cards[3].risk,
              "Whatever it was doing stops. If something started it, it may start it again (started by you).");
    // Protection only holds Tolvar back from stopping it unasked, so the quit button stays.
    // "postgres" in the config matches "Postgres" here.
    EXPECT_EQ(cards[4].detail, "Protected (config.json: agents.protect), so Tolvar never stops it on its own.");
    // Index 5 and not 4, since kernel_task sits first in the list without a card.
    EXPECT_EQ(cards[4].action, Suggestion::Action::quit(status.topMemory[5]));
}

TEST(AdvisorLoad, SwapFormEndsWithHowSwapGoesDown) {
    Status status(now);
    // Growth of 0.5 GB is still treated as calm and gets the reassuring text; 1.25 GB below gets
    // the warning.
    status.swapTrendGB = 0.5;
    auto cards = Advisor::memoryAdvice(status, Config{}, true);
    ASSERT_EQ(ids(cards), (std::vector<std::string>{"swap-how"}));
    EXPECT_EQ(cards[0].detail,
              "Swap shrinks on its own once programs let go of memory. If it stays high for hours with memory pressure "
              "Normal, it's harmless; a restart of the computer empties it.");
    status.swapTrendGB = 1.25;
    // 1.25 lies exactly halfway between two tenths and is printed as 1.2.
    EXPECT_EQ(Advisor::memoryAdvice(status, Config{}, true)[0].detail,
              "Swap grew 1.2 GB in 10 minutes: something is still growing. Quit the biggest program above.");
    // The card belongs to the swap form alone: without it even the larger growth adds nothing.
    EXPECT_TRUE(Advisor::memoryAdvice(status, Config{}, false).empty());
}
