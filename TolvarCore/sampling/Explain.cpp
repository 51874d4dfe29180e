/*
 * Turns a program's display name into three ready sentences, for being busiest, biggest or writing
 * most, plus an optional tip. The name is lower-cased, cut into whole words and compared with a
 * fixed table of program families, whose row supplies the wording. The table is built once and
 * only read afterwards, so calls share no changing state. A name that fits no family still gets
 * plain sentences, so a caller has text to show in either case.
 */
#include "sampling/Explain.hpp"

#include <utf8proc.h>

#include <set>
#include <string_view>
#include <vector>

#include "foundation/Text.hpp"

namespace tolvar::Explain {

namespace {

// One row of the table. The views point at string literals, which live as long as the program; a
// view of a temporary string here would dangle. A new row must keep the field order, since the
// table fills rows by position.
struct Family {
    // Compared as whole words with the output of wordsOf, so an entry must be lower-case and hold
    // only letters, digits, "_" and "-". An entry with a space or a dot could never match.
    std::vector<std::string_view> words;
    std::optional<std::string_view> piece;  // matches anywhere in the lower-cased name
    // When true, cpu, memory and disk must begin with a space, because they are joined straight
    // onto the name. When false they must be complete sentences.
    bool named;                             // the sentences follow the name
    std::string_view cpu, memory, disk;
    // Absent leaves Cause::tip absent as well.
    std::optional<std::string_view> tip;
};

// Tried in order: the first family with a matching word wins, however many words another has.
const std::vector<Family>& families() {
    // Built on the first call and kept; the language makes that first construction happen once
    // even when threads race for it. Short words such as "ld" or "arc" are workable only because
    // words match whole: "build" and "search" do not hit them.
    static const std::vector<Family> table{
        {{"xcodebuild", "swift-frontend", "clang", "ld", "swbbuildservice", "xcode", "swift-build"},
         std::nullopt,
         true,
         " is compiling: builds use every core while they run.",
         " builds hold a lot while linking.",
         " wrote build files: builds keep them in the project's build folder and the build caches, a few GB per "
         "project.",
         "Clear build caches when space is low (they rebuild). Build one target at a time."},
        {{"node", "npm", "pnpm", "yarn", "bun", "next", "vite", "esbuild", "webpack", "tsc", "deno"},
         std::nullopt,
         true,
         " is a JavaScript build, dev server or test run.",
         " grows with big projects and long-running dev servers.",
         " wrote packages or build output: node_modules, .next or dist folders, and the npm cache.",
         "Delete node_modules in projects you're not working on (`npx npkill` finds them). The npm cache is safe "
         "to clear."},
        {{"python", "python3", "uv", "pip", "jupyter", "torch", "huggingface-cli", "ollama", "llama-server", "mlx",
          "comfyui"},
         "python",
         true,
         " is running Python or an AI model.",
         " holds an AI model or a large data set in memory.",
         " downloaded a model or wrote its output (models go to ~/.cache/huggingface or ~/.ollama; results to the "
         "script's folder).",
         "Delete models you no longer run, and old outputs (videos, checkpoints) in the project folder."},
        // The Android emulator's processes on Linux (their kernel names cut at 15 bytes too).
        {{"qemu-system-x86_64", "qemu-system-x86", "qemu-system-aarch64", "qemu-system-aar", "emulator"},
         std::nullopt,
         true,
         " is a simulator or emulator running apps.",
         " runs a whole phone in memory.",
         " installed apps or wrote their data inside an emulator.",
         "Shut down emulators you're not using; delete old ones in Android Studio → Device Manager."},
        {{"simulator", "launchd_sim", "simctl", "coresimulator"},
         std::nullopt,
         true,
         " is a simulator or emulator running apps.",
         " runs a whole phone in memory.",
         " installed apps or wrote their data inside a simulator.",
         "Shut down simulators you're not using; erase or delete old ones in Xcode → Devices and Simulators."},
        {{"docker", "orbstack", "colima", "limactl", "virtualization", "vfkit"},
         std::nullopt,
         true,
         " runs containers or a Linux VM.",
         " keeps a Linux VM's memory reserved.",
         " pulled images or wrote container data.",
         "`docker system prune` clears stopped containers, unused images and build cache."},
        {{"backupd", "timemachine"},
         std::nullopt,
         false,
         "Time Machine is backing up.",
         "Time Machine is backing up.",
         "Time Machine keeps local snapshots; the system deletes them on its own when space is needed.",
         std::nullopt},
        {{"softwareupdated", "mobileassetd", "appstoreagent", "storedownloadd"},
         std::nullopt,
         false,
         "The system or the App Store is installing updates.",
         "The system is installing updates.",
         "The system or an app update was downloading; the space comes back after it installs.",
         std::nullopt},
        // Linux package managers and firmware updates.
        {{"apt", "apt-get", "aptd", "dpkg", "unattended-upgr", "unattended-upgrades", "packagekitd", "snapd", "flatpak",
          "fwupd"},
         std::nullopt,
         false,
         "The system's package manager is installing updates.",
         "The system is installing updates.",
         "The system or an app update was downloading; the space comes back after it installs.",
         std::nullopt},
        {{"cloudd", "bird", "fileproviderd", "dropbox", "onedrive", "google", "photolibraryd", "photoanalysisd"},
         std::nullopt,
         true,
         " is syncing files or photos.",
         " is syncing.",
         " downloaded cloud files or photos to this computer.",
         "Use selective sync or files on demand (in the sync app's settings) to keep only the files you need on "
         "the computer."},
        {{"chrome", "safari", "firefox", "arc", "brave", "edge"},
         "chrome",
         true,
         " is busy with a page or video.",
         " holds every open tab.",
         " wrote its cache or a download.",
         "Close tabs you're not using; check Downloads for big files."},
        {{"claude", "codex", "cursor", "gemini"},
         std::nullopt,
         true,
         " is running an AI coding session (and what it started).",
         " keeps long sessions and their tools in memory.",
         " wrote session files, or something a session ran wrote its output.",
         "Archive old sessions (config.json: agents.archiveSessions set to true); restart a long session to give its "
         "memory back."},
        {{"kernel_task", "kernel"},
         std::nullopt,
         false,
         "The system itself: when hot, it takes CPU on purpose to cool the processors.",
         "The system itself.",
         "The system wrote swap or system files.",
         std::nullopt},
        // Linux kernel threads that free or move memory, or work for drivers and the disk.
        {{"kswapd0", "kswapd1", "kcompactd0", "kcompactd1", "kworker", "ksoftirqd"},
         std::nullopt,
         false,
         "The system itself: when memory runs short, it takes CPU to free some.",
         "The system itself.",
         "The system wrote swap or system files.",
         std::nullopt},
    };
    return table;
}

// Lower-cased in the full sense of the character set, as one text.
std::string lowerAll(const std::string& name) {
    // Goes code point by code point, since a byte-wise lower-casing would leave letters such as
    // "É" unchanged. A character without a lower-case form comes back as it was.
    std::string out;
    for (char32_t c : codePoints(name))
        appendCodePoint(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    return out;
}

// Words are runs of letters, digits, "_" and "-"; every other character cuts.
std::set<std::string> wordsOf(const std::string& lower) {
    // A set is enough because only presence matters: order and repeats in the name play no part in
    // the match. For example "kworker/0:1" gives "kworker", "0" and "1", while
    // "qemu-system-x86_64" stays one word and so equals its table entry.
    std::set<std::string> words;
    std::string word;
    for (char32_t c : codePoints(lower)) {
        if (isLetterOrNumber(c) || c == U'_' || c == U'-') {
            appendCodePoint(word, c);
        } else if (!word.empty()) {
            // The string is moved from, so its content is unspecified until clear() makes it empty
            // for the next word.
            words.insert(std::move(word));
            word.clear();
        }
    }
    // The last word has no cutting character after it and would be lost without this. The check
    // keeps an empty word out when the name ends in a separator or is empty.
    if (!word.empty()) words.insert(std::move(word));
    return words;
}

}  // namespace

Cause cause(const std::string& name) {
    // Only the matching uses the lower-cased copy; the sentences are built from the name as given.
    const std::string lower = lowerAll(name);
    const std::set<std::string> words = wordsOf(lower);
    for (const Family& family : families()) {
        // The piece looks inside words, where the word list cannot: "google-chrome" is a single
        // word that no family lists, yet it contains "chrome".
        bool match = family.piece && lower.find(*family.piece) != std::string::npos;
        // Once match is true the lookup is skipped for the remaining words. The set holds
        // std::string and has no lookup by view, hence the temporary string.
        for (auto word : family.words) match = match || words.count(std::string(word)) > 0;
        if (!match) continue;
        // Empty for families that name the culprit themselves: "backupd" yields "Time Machine is
        // backing up.", while "Docker" yields "Docker runs containers or a Linux VM."
        const std::string lead = family.named ? name : std::string();
        Cause c{lead + std::string(family.cpu), lead + std::string(family.memory), lead + std::string(family.disk),
                std::nullopt};
        // Copied into a string of its own, so the returned Cause does not depend on the table.
        if (family.tip) c.tip = std::string(*family.tip);
        return c;
    }
    // Reached when no family matched. There is no tip, as nothing is known about the program.
    return Cause{name + " was the busiest program.", name + " was the biggest program.",
                 name + " wrote the most to disk then.", std::nullopt};
}

}  // namespace tolvar::Explain
