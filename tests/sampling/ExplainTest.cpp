/*
 * Checks the sentences that explain why a program used much CPU, memory or disk. Explain::cause
 * gets nothing but the name: it lower-cases it, cuts it into words and takes the first family that
 * matches, or general sentences when none does. The table gives the full expected text for each
 * name, so a change to the wording, the word lists or the order of the families shows up here. The
 * second test looks at where a name is cut.
 */
#include "sampling/Explain.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvar;

namespace {

// One name with the four texts expected for it. The three sentences are always there, while the
// tip is missing for names with nothing useful to suggest.
struct Case {
    std::string name;
    std::string cpu;
    std::string memory;
    std::string disk;
    std::optional<std::string> tip;
};

const std::string buildTip = "Clear build caches when space is low (they rebuild). Build one target at a time.";
// Starts with a space because the program's name is put in front of it, as in "Xcode wrote build
// files". The other shared ending, pythonCPU, works the same way.
const std::string buildFiles =
    " wrote build files: builds keep them in the project's build folder and the build caches, a few GB per project.";
// Expected for the Google Chrome helper, whose name falls under cloud sync. Safari and Edge get
// browserTip instead.
const std::string syncTip =
    "Use selective sync or files on demand (in the sync app's settings) to keep only the files you need on the "
    "computer.";
const std::string browserTip = "Close tabs you're not using; check Downloads for big files.";
const std::string pythonCPU = " is running Python or an AI model.";

}  // namespace

// A name can match several families and only the first one counts, so moving a family changes the
// answers for such names. "node (vite)" and the Google Chrome helper are the cases that guard
// this.
TEST(Explain, EachNameFallsInTheFirstFamilyWhoseWordsItHolds) {
    // The sentences repeat the name exactly as it was given: "LD" matches in lower case but is
    // still written "LD". Some families don't use the name at all, as with kernel_task, which
    // becomes "The system itself", and backupd, which becomes "Time Machine". The emulator and
    // launchd_sim share their CPU and memory sentences but differ in the disk sentence and the
    // tip. An empty name matches no family and gets the general sentences with nothing before the
    // space.
    const std::vector<Case> cases{
        {"Xcode", "Xcode is compiling: builds use every core while they run.", "Xcode builds hold a lot while linking.",
         "Xcode" + buildFiles, buildTip},
        // Lower-casing comes before the split; ld64 is one word and not ld.
        {"LD", "LD is compiling: builds use every core while they run.", "LD builds hold a lot while linking.",
         "LD" + buildFiles, buildTip},
        // Android's emulator on this system: its tip sends nowhere only a Mac has.
        {"emulator", "emulator is a simulator or emulator running apps.", "emulator runs a whole phone in memory.",
         "emulator installed apps or wrote their data inside an emulator.",
         "Shut down emulators you're not using; delete old ones in Android Studio → Device Manager."},
        {"ld64", "ld64 was the busiest program.", "ld64 was the biggest program.", "ld64 wrote the most to disk then.",
         std::nullopt},
        // Both words match; the order of the families decides.
        {"node (vite)", "node (vite) is a JavaScript build, dev server or test run.",
         "node (vite) grows with big projects and long-running dev servers.",
         "node (vite) wrote packages or build output: node_modules, .next or dist folders, and the npm cache.",
         "Delete node_modules in projects you're not working on (`npx npkill` finds them). The npm cache is safe to "
         "clear."},
        {"Python (train.py)", "Python (train.py)" + pythonCPU,
         "Python (train.py) holds an AI model or a large data set in memory.",
         "Python (train.py) downloaded a model or wrote its output (models go to ~/.cache/huggingface or ~/.ollama; "
         "results to the script's folder).",
         "Delete models you no longer run, and old outputs (videos, checkpoints) in the project folder."},
        {"com.docker.backend", "com.docker.backend runs containers or a Linux VM.",
         "com.docker.backend keeps a Linux VM's memory reserved.",
         "com.docker.backend pulled images or wrote container data.",
         "`docker system prune` clears stopped containers, unused images and build cache."},
        // google is a cloud-sync word, and cloud sync comes before the browsers.
        {"Google Chrome (Google Chrome Helper (Renderer))",
         "Google Chrome (Google Chrome Helper (Renderer)) is syncing files or photos.",
         "Google Chrome (Google Chrome Helper (Renderer)) is syncing.",
         "Google Chrome (Google Chrome Helper (Renderer)) downloaded cloud files or photos to this computer.", syncTip},
        {"Safari", "Safari is busy with a page or video.", "Safari holds every open tab.",
         "Safari wrote its cache or a download.", browserTip},
        {"Microsoft Edge", "Microsoft Edge is busy with a page or video.", "Microsoft Edge holds every open tab.",
         "Microsoft Edge wrote its cache or a download.", browserTip},
        // "chrome" anywhere in the name, not only as a word.
        {"chromedriver", "chromedriver is busy with a page or video.", "chromedriver holds every open tab.",
         "chromedriver wrote its cache or a download.", browserTip},
        {"kernel_task", "The system itself: when hot, it takes CPU on purpose to cool the processors.",
         "The system itself.", "The system wrote swap or system files.", std::nullopt},
        {"backupd", "Time Machine is backing up.", "Time Machine is backing up.",
         "Time Machine keeps local snapshots; the system deletes them on its own when space is needed.", std::nullopt},
        {"claude", "claude is running an AI coding session (and what it started).",
         "claude keeps long sessions and their tools in memory.",
         "claude wrote session files, or something a session ran wrote its output.",
         "Archive old sessions (config.json: agents.archiveSessions set to true); restart a long session to give its "
         "memory back."},
        {"launchd_sim", "launchd_sim is a simulator or emulator running apps.",
         "launchd_sim runs a whole phone in memory.",
         "launchd_sim installed apps or wrote their data inside a simulator.",
         "Shut down simulators you're not using; erase or delete old ones in Xcode → Devices and Simulators."},
        {"Finder", "Finder was the busiest program.", "Finder was the biggest program.",
         "Finder wrote the most to disk then.", std::nullopt},
        {"", " was the busiest program.", " was the biggest program.", " wrote the most to disk then.", std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the name to a failure message, since the four checks below look the same for each
        // case.
        SCOPED_TRACE(c.name);
        auto cause = Explain::cause(c.name);
        EXPECT_EQ(cause.cpu, c.cpu);
        EXPECT_EQ(cause.memory, c.memory);
        EXPECT_EQ(cause.disk, c.disk);
        // Both sides are optional, so a tip that appears where none is expected fails just like a
        // wrong one.
        EXPECT_EQ(cause.tip, c.tip);
    }
}

// Two kinds of matching meet here: some entries must equal a whole word, while others may appear
// as a piece anywhere in the name. Which characters end a word therefore decides only the first
// kind.
TEST(Explain, WordsAreCutAtEveryOtherCharacterAndLowerCasedInFull) {
    // "ipython3" is a single word and not "python", so only a search for the piece finds it.
    // "ld64" in the table above shows the opposite: "ld" has to be a whole word.
    EXPECT_EQ(Explain::cause("ipython3").cpu, "ipython3" + pythonCPU);  // the piece "python"
    // If "-" ended a word, the name would be cut into "swift" and "frontend", and an entry for the
    // full name could not match.
    EXPECT_EQ(Explain::cause("swift-frontend").tip, buildTip);          // "-" stays inside a word
    // The slash ends the first word, which leaves "docker" to match. The accented capital comes
    // back unchanged in the sentence, because lower-casing is only for the comparison.
    EXPECT_EQ(Explain::cause("ÉDITEUR/DOCKER").cpu, "ÉDITEUR/DOCKER runs containers or a Linux VM.");
    // Cut at "_" this would contain the word "node" and be taken for a JavaScript build; kept
    // whole it gets the general sentence.
    EXPECT_EQ(Explain::cause("my_node").cpu, "my_node was the busiest program.");  // "_" stays inside a word
}
