// The Linux names of well-known processes: the notes that keep them from "quit" cards, and the
// families that explain them in activity spikes.
#include <gtest/gtest.h>

#include "AdvisorCards.hpp"

#include "StatusFixtures.hpp"
#include "foundation/Config.hpp"
#include "foundation/DesktopNames.hpp"
#include "sampling/Explain.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

// These texts repeat the Advisor's wording in full, since the table compares whole strings; a
// reworded note must be changed here too.
const std::string helperNote = "Tolvar's helper.";
const std::string drawsNote =
    "Draws everything on screen. Busy with many windows, animations or a big external display; closing animated "
    "windows helps.";
const std::string shellNote =
    "Part of the desktop: it draws the panels and windows. Busy with many windows or animations; closing animated "
    "windows helps.";
const std::string soundNote = "The system's sound. Busy while sound or video plays; it finishes on its own.";
const std::string filesNote =
    "The file manager. Busy while it copies files or makes thumbnails of a big folder; it finishes on its own.";
const std::string indexNote =
    "The desktop's search indexing files. It finishes on its own, usually after big installs or builds.";
const std::string updatesNote = "The system checking for, downloading or installing updates.";
const std::string swapNote =
    "The system itself, freeing memory: busy when memory runs short. It calms down once programs let go of memory.";
const std::string compactNote = "The system itself, making room for large blocks of memory. It finishes on its own.";
const std::string kworkerNote = "The system itself, doing work for drivers and the disk. It finishes on its own.";

}  // namespace

// Numbered kernel names such as kswapd1 and kworker/2:1H get a note, while bare kswapd, kswapdx
// and kworker get none. A plain prefix test would wrongly give Xorgish the note of Xorg and
// tolvar-bench the helper's.
TEST(LinuxProcessNames, EachFamilyHasItsNote) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        // the helper itself, under its Linux name
        {"tolvar", helperNote},
        {"tolvard", helperNote},
        // display servers, shells, window and session managers, sound, file managers
        {"Xorg", drawsNote},
        {"Xwayland", drawsNote},
        {"gnome-shell", shellNote},
        {"plasmashell", shellNote},
        {"xfwm4", shellNote},
        {"kwin_wayland", shellNote},
        {"gnome-session-b", shellNote},  // the kernel's 15 bytes of gnome-session-binary
        {"pipewire", soundNote},
        {"wireplumber", soundNote},
        {"pulseaudio", soundNote},
        {"nautilus", filesNote},
        {"Thunar", filesNote},
        // kernel threads
        {"kswapd0", swapNote},
        {"kswapd1", swapNote},
        {"kcompactd0", compactNote},
        {"kworker/u16:3-events_unbound", kworkerNote},
        {"kworker/2:1H", kworkerNote},
        // indexers, whole and cut to 15 bytes
        {"tracker-miner-fs-3", indexNote},
        {"tracker-miner-f", indexNote},
        {"baloo_file", indexNote},
        {"localsearch-3", indexNote},
        // package managers and firmware updates
        {"apt", updatesNote},
        {"apt-get", updatesNote},
        {"dpkg", updatesNote},
        {"unattended-upgr", updatesNote},
        {"packagekitd", updatesNote},
        {"snapd", updatesNote},
        {"flatpak", updatesNote},
        {"fwupd", updatesNote},
        // look-alikes that are none of these
        {"kswapd", std::nullopt},
        {"kswapdx", std::nullopt},
        {"kworker", std::nullopt},
        {"aptitude-helper", std::nullopt},
        {"Xorgish", std::nullopt},
        {"tolvar-bench", std::nullopt},
    };
    // The expected value is an optional, so nullopt asserts that no note exists, which differs
    // from an empty note.
    for (const auto& [name, note] : cases) EXPECT_EQ(Advisor::note(test::program(1, name)), note) << name;
}

// A note keeps a program from being offered to quit or to slow down: the desktop's own programs
// and the system's threads get the "part of the system" card, never "Quit Xorg".
TEST(LinuxProcessNames, TheDesktopIsNeverOfferedToQuitOrSlowDown) {
    // Pids count up from 100 in step with names, so the program at names[i] has pid 100 + i. The
    // java row takes the next free pid, 100 + names.size(), from which the expected quit card's id
    // is built.
    Status status;
    std::int32_t pid = 100;
    // Starting from the desktop list itself means a name added there is tested here with no
    // further edit. The six extra names cover the helper, kernel threads, an indexer, a package
    // manager and a file manager.
    std::vector<std::string> names = desktopProcessNames();
    for (std::string name : {"tolvar", "kswapd0", "kworker/0:2-events", "tracker-miner-fs-3", "apt", "Thunar"})
        names.push_back(name);
    for (const auto& name : names) {
        // The same program goes into both lists with 3 GB; its CPU is 0 in the memory list and 90
        // in the CPU list, so each kind of advice has something to react to.
        status.topMemory.push_back(test::program(pid, name, 3.0, 0));
        status.topCPU.push_back(test::program(pid, name, 3.0, 90));
        ++pid;
    }
    // Java is the control: it has the same 3.0 and 0 as the rows above, so a quit card for it
    // alone shows that the names, not the numbers, hold the others back.
    status.topMemory.push_back(test::program(pid, "java", 3.0, 0));

    const auto memory = Advisor::memoryAdvice(status, Config{}, false);
    EXPECT_EQ(test::ids(memory), std::vector<std::string>{"quit-" + std::to_string(pid)}) << "only java";
    for (const auto& card : memory) EXPECT_NE(card.title, "Quit Xorg");

    const auto cpu = Advisor::cpuAdvice(status, Config{}, false);
    // The sizes must agree before the loop, which indexes names by the card's position; a mismatch
    // stops the test instead of reading past the end.
    ASSERT_EQ(cpu.size(), names.size());
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        // Cards must keep the order of topCPU even though the rows tie at the same load. For i = 2
        // the id is sys-102.
        EXPECT_EQ(cpu[i].id, "sys-" + std::to_string(100 + i)) << names[i];
        EXPECT_EQ(cpu[i].action, Suggestion::Action::none()) << names[i];
        EXPECT_EQ(cpu[i].title, names[i] + " is busy");
    }
}

TEST(LinuxProcessNames, ProgramCauseFamilies) {
    struct Case {
        std::string name, cpu, memory, disk;
        std::optional<std::string> tip;
    };
    const std::string emulatorTip =
        "Shut down emulators you're not using; delete old ones in Android Studio → Device Manager.";
    // Emulator texts begin with the process name, so the expected strings are built per name; the
    // other two families have fixed texts and copy a template instead.
    auto emulator = [&](const std::string& name) {
        return Case{name, name + " is a simulator or emulator running apps.", name + " runs a whole phone in memory.",
                    name + " installed apps or wrote their data inside an emulator.", emulatorTip};
    };
    const Case updates{"", "The system's package manager is installing updates.", "The system is installing updates.",
                       "The system or an app update was downloading; the space comes back after it installs.",
                       std::nullopt};
    const Case kernel{"", "The system itself: when memory runs short, it takes CPU to free some.", "The system itself.",
                      "The system wrote swap or system files.", std::nullopt};
    // Two of these are the 15-byte cuts of longer names: qemu-system-aarch64 becomes
    // qemu-system-aar and qemu-system-x86_64 becomes qemu-system-x86. Both must land in the family
    // of the full name.
    std::vector<Case> cases{emulator("qemu-system-x86_64"), emulator("qemu-system-x86"),
                            emulator("qemu-system-aarch64"), emulator("qemu-system-aar")};
    for (std::string name : {"apt", "apt-get", "dpkg", "unattended-upgr", "packagekitd", "snapd", "flatpak", "fwupd"}) {
        Case c = updates;
        c.name = name;
        cases.push_back(c);
    }
    for (std::string name : {"kswapd0", "kcompactd0", "kworker/u16:3-events_unbound", "ksoftirqd/3"}) {
        Case c = kernel;
        c.name = name;
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        const auto cause = Explain::cause(c.name);
        EXPECT_EQ(cause.cpu, c.cpu) << c.name;
        EXPECT_EQ(cause.memory, c.memory) << c.name;
        EXPECT_EQ(cause.disk, c.disk) << c.name;
        EXPECT_EQ(cause.tip, c.tip) << c.name;
    }
    // The macOS names keep their own families.
    EXPECT_EQ(Explain::cause("kernel_task").cpu,
              "The system itself: when hot, it takes CPU on purpose to cool the processors.");
    // This text names the App Store, which the Linux update texts above don't, so the two families
    // can't share one entry.
    EXPECT_EQ(Explain::cause("softwareupdated").cpu, "The system or the App Store is installing updates.");
}
