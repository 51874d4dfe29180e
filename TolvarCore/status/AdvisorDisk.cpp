// The advisor's disk-space cards.
#include <algorithm>

#include "foundation/Config.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

namespace tolvar::Advisor {

namespace {

// Both texts are compared whole with BuildFolder::kind in buildCards. Changing a word on one side
// alone would send those folders to a different card, with no error.
constexpr const char* idleFlutterKind = "Flutter build output (idle worktree)";
constexpr const char* oldFlutterCacheKind = "old Flutter build cache";

// Builds a Suggestion from arguments in the order of its fields. The strings are taken by value
// and moved on, so callers can hand over their locals without a copy.
Suggestion card(std::string id, std::string title, std::string detail, std::optional<std::string> gain,
                std::string risk, Suggestion::Action action, Suggestion::Safety safety) {
    return Suggestion{std::move(id),   std::move(title), std::move(detail),
                      std::move(gain), std::move(risk),  std::move(action),
                      safety};
}

// Gives the final piece of a path for display, or the path unchanged when splitting yields no
// pieces.
std::string lastName(const std::string& path) {
    auto parts = piecesOf(path, '/');
    return parts.empty() ? path : parts.back();
}

// Zero takes the plural too.
std::string plural(long long n) { return n == 1 ? "" : "s"; }

// Gives a card in either case, so diskAdvice can open its list with this one. Size on disk and
// space freed are added up separately because removing a folder may free less than it takes.
Suggestion cacheCard(const std::vector<DiskSpot>& spots, const Config& config) {
    double takes = 0, frees = 0;
    bool measured = true;
    for (const DiskSpot& s : spots) {
        if (s.kind != DiskSpot::Kind::rebuildable) continue;
        takes += s.gb;
        frees += s.freesGB();
        // One cache without a private size makes the whole sum unmeasured: with three caches of
        // which two are measured, freesText is told false.
        measured = measured && s.privateGB.has_value();
    }
    // Zero or less means automatic clearing is off. Here the value picks the wording and nothing
    // else.
    const double below = config.care.cleanCachesBelowGB;
    // The test is on the space taken, not the space freed, so caches that take 0.6 GB and free 0.1
    // GB still get the card with the action.
    if (takes >= 0.5) {
        return card("clean", "Clear rebuildable caches",
                    std::string("Build caches and package downloads: Go and Gradle builds, pip, npm, Yarn, pnpm and "
                                "Cargo downloads. Anything in use right now (a build running) is skipped.") +
                        (below > 0 ? format(" Tolvar also does this on its own below %.0f GB free.", below)
                                   : " Tolvar doesn't do this on its own unless you set config.json: "
                                     "care.cleanCachesBelowGB to the free GB below which it clears caches."),
                    freesText(takes, frees, measured),
                    "The next build is a full rebuild (a few minutes), and packages download again when next "
                    "needed.",
                    Suggestion::Action::clean(), Suggestion::Safety::safe);
    }
    // Below the limit the card stays as information: it keeps the same id, but has no gain and no
    // action.
    return card("clean", "Rebuildable caches are already small",
                format("%.1f GB of build files and download caches.", takes) +
                    (below > 0 ? format(" Tolvar clears them on its own below %.0f GB free.", below) : ""),
                std::nullopt, "None.", Suggestion::Action::none(), Suggestion::Safety::safe);
}

// The card of one known folder, or none when its kind's own condition fails.
std::optional<Suggestion> spotCard(const DiskSpot& s, bool madeDeviceSupportCard, bool simulatorsListed, Date now) {
    using K = DiskSpot::Kind;
    // Used in the texts for models and appData; it starts with a space so that it can be appended,
    // and is empty when the date is unknown.
    const std::string lastRead = s.lastUsed ? " Files in it were last read " + daysAgo(*s.lastUsed, now) + "." : "";
    // These are the defaults. A case overrides what it needs to: appData removes the gain, and
    // oldBuilds replaces it with a smaller one.
    std::optional<std::string> gain = format("Up to %.1f GB", s.freesGB());
    std::string title = s.name, detail, risk;
    // There is no default case, so a kind added without one would reach the end and give a card
    // with an empty detail and risk.
    switch (s.kind) {
        // These are already summed in cacheCard.
        case K::rebuildable: return std::nullopt;
        case K::deviceSupport:
            // The cards for single folders cover this with exact versions, so the general one
            // would repeat them.
            if (madeDeviceSupportCard) return std::nullopt;
            title = "Old iPhone support files";
            detail =
                "Xcode copies these from each iPhone and iOS version you've connected. Delete the folders for iOS "
                "versions you no longer test on.";
            risk = "Xcode copies them again (a few minutes) the next time that iPhone is connected.";
            break;
        case K::simulators:
            // One kind covers both Android emulators and Xcode simulators, and the path tells them
            // apart. The Android card doesn't depend on simulatorsListed, since deviceAdvice words
            // its simulator cards for Xcode.
            if (containsIgnoringCase(s.path, "android")) {
                detail =
                    "Each Android emulator and system image is several GB. In Android Studio → Device Manager, delete "
                    "emulators you don't use; in SDK Manager, uncheck system images no emulator needs.";
                risk =
                    "A deleted emulator's apps and data are gone; a system image downloads again when an emulator "
                    "needs it.";
            } else {
                // True as soon as a list exists, even an empty one. The general card is for when
                // the simulators couldn't be named singly.
                if (simulatorsListed) return std::nullopt;
                title = "Simulators";
                detail =
                    "Each simulator keeps its own apps and data. In Xcode → Devices and Simulators, delete ones you "
                    "don't use, or erase their contents.";
                risk =
                    "Apps installed in a deleted simulator, and their data, are gone. AI sessions that test on a "
                    "named simulator would need it again.";
            }
            break;
        // The braces are required: without them the later case labels would jump past the
        // initialisation of these constants, which doesn't compile.
        case K::models: {
            const std::string tip = s.path.find("ollama") != std::string::npos
                                        ? "`ollama list` shows them and `ollama rm <model>` deletes one."
                                        : "Each folder under hub/ is one model; delete the ones you no longer run.";
            // A missing list and an empty one both mean no note. Models named here also bring a
            // small folder past the size check in diskAdvice.
            const std::string brokenNote =
                s.broken && !s.broken->empty()
                    ? " Partly gone: " + joined(*s.broken, ", ") +
                          ". Their files were deleted, so the next run downloads them again in full."
                    : "";
            detail = "Downloaded AI models. " + tip + lastRead + brokenNote + " Tolvar never clears these on its own.";
            risk = "A deleted model downloads again (often several GB) the next time something asks for it.";
            break;
        }
        case K::archives:
            title = "Xcode archives";
            detail =
                "A copy of each app build you uploaded or exported. Keep the ones for versions people still run (they "
                "explain crash reports); delete older ones in Xcode → Window → Organizer.";
            risk = "Crash reports from a deleted version can't be read in full any more.";
            break;
        case K::browsers:
            detail =
                "Browsers that Playwright downloads for tests, one set per version. Old versions pile up; `npx "
                "playwright install` gets the current one back.";
            risk = "Tests download a browser again (a few hundred MB) the next time they run.";
            break;
        case K::packages:
            detail = "Packages downloaded for every project that uses them. " + DiskSpots::trimCommand(s.path);
            risk = "Projects download what they need again on their next build (a few minutes, needs the network).";
            break;
        case K::appData:
            // The folder belongs to the app and comes back, so promising a gain would invite a
            // pointless deletion.
            gain.reset();
            detail =
                "The Claude app keeps a Linux VM here for running code in a sandbox, and replaces it when the app "
                "updates. It's the app's own file: deleting it only makes the app download it again." +
                lastRead;
            risk = "Don't delete it; there's nothing to gain.";
            break;
        case K::oldBuilds:
            // What counts is the old part, not the whole folder: 12 GB with 0.4 GB of old builds
            // gives no card, and neither does an unknown old size.
            if (!s.oldGB || *s.oldGB < 1) return std::nullopt;
            gain = format("Up to %.1f GB", *s.oldGB);
            detail = format(
                "Apps the Claude app built to run in a simulator. %.1f GB of it is builds older than %.0f days; delete "
                "those (Show in the file manager), and leave newer ones: a session may be using them.",
                *s.oldGB, DiskSpots::oldBuildDays);
            risk = "A session that runs an old build again has to build it again (a few minutes).";
            break;
    }
    // Every kind that gets this far is opened for the user to sort out by hand, never deleted by
    // the card itself. The path in the id keeps two folders of the same kind apart.
    return card("spot-" + s.path, std::move(title), std::move(detail), std::move(gain), std::move(risk),
                Suggestion::Action::reveal(s.path), Suggestion::Safety::careful);
}

// While the app runs the card is still shown, but with no action and with the request to quit
// first. The configured mode changes the explanation and not the button.
Suggestion checkpointCard(const CheckpointFolder& c, const Config& config) {
    std::string detail =
        c.appRunning ? c.app + " is running: quit it first, so a checkpoint isn't cut off half-written. " : "";
    if (config.care.appCheckpoints == Config::TidyMode::auto_) {
        detail += format(
            "Tolvar clears these on its own once %@ has quit and they pass %@ (config.json: care.appCheckpoints: "
            "auto).",
            c.app, gbWords(config.care.appCheckpointsCapGB));
    } else {
        detail += "config.json: care.appCheckpoints set to auto has Tolvar clear them once " + c.app + " quits.";
    }
    return card(
        "checkpoints-" + c.id, c.app + "'s checkpoints of AI edits", std::move(detail), gbWords(c.gb),
        c.cost.value_or("Older checkpoints can't be restored from " + c.app + " any more; your files aren't touched."),
        c.appRunning ? Suggestion::Action::none() : Suggestion::Action::clearCheckpoints(c.id),
        Suggestion::Safety::careful);
}

// The sums behind one build card, in the form freesText needs them.
struct Totals {
    double gb = 0, frees = 0;
    bool measured = true;
};

// An empty list gives 0 GB and stays measured. buildCards checks for at least 0.5 GB before making
// a card, so that case never reaches the wording.
Totals totals(const std::vector<BuildFolder>& list) {
    Totals t;
    for (const BuildFolder& b : list) {
        t.gb += b.gb;
        t.frees += b.freesGB();
        t.measured = t.measured && b.privateGB.has_value();
    }
    return t;
}

// Per project, largest first; equal sizes keep the order their projects were first seen in.
std::vector<std::pair<std::string, double>> byProject(const std::vector<BuildFolder>& list) {
    // A vector rather than a map, because the order in which projects first appear has to survive
    // for the sort below.
    std::vector<std::pair<std::string, double>> groups;
    for (const BuildFolder& b : list) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == b.project; });
        if (it == groups.end())
            groups.emplace_back(b.project, b.gb);
        else
            it->second += b.gb;
    }
    // The sort must be stable to keep ties in first-seen order: A 1 GB, B 3 GB, A 2 GB sums to A 3
    // and B 3, and A stays first.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return groups;
}

// Names at most three groups and relies on byProject having sorted them; it doesn't sort itself.
std::string biggestGroups(const std::vector<std::pair<std::string, double>>& groups) {
    std::vector<std::string> items;
    for (size_t i = 0; i < groups.size() && i < 3; ++i)
        items.push_back(format("%@ %.1f GB", groups[i].first, groups[i].second));
    return joined(items, ", ");
}

// The first three folders, each as its project, a middle word and its size.
template <class Middle>
std::string firstFolders(const std::vector<BuildFolder>& list, Middle middle) {
    // Keeps the order of the list. buildCards fills its lists in the order of builds, so whichever
    // folders come first there are the ones named.
    std::vector<std::string> items;
    for (size_t i = 0; i < list.size() && i < 3; ++i)
        items.push_back(format("%@ %@ %.1f GB", list[i].project, middle(list[i]), list[i].gb));
    return joined(items, ", ");
}

// Sorts the folders into lists and makes one card for each list that takes at least 0.5 GB. The
// cards come out in a fixed order: idle worktrees, old caches, spare builds, finished projects.
void buildCards(const std::vector<BuildFolder>& builds, const Config& config, std::vector<Suggestion>& cards) {
    std::vector<BuildFolder> idle, oldCaches, otherSpare, finished;
    for (const BuildFolder& b : builds) {
        // An unknown spare flag counts as not spare, so such a folder is never described as a
        // leftover next to a running app.
        const bool spare = b.spare.value_or(false);
        // The kind is tested before the flag, so idle worktree output goes to its own list
        // whatever spare says.
        if (b.kind == idleFlutterKind)
            idle.push_back(b);
        else if (spare && b.kind == oldFlutterCacheKind)
            oldCaches.push_back(b);
        else if (spare)
            otherSpare.push_back(b);
        if (!spare) finished.push_back(b);
    }
    // The size on the card and the folders its action clears come from the same list, so the two
    // can't drift apart. The new card is appended to the caller's vector.
    auto make = [&](const std::vector<BuildFolder>& list, std::string id, std::string title, std::string detail,
                    std::string risk) {
        const Totals t = totals(list);
        cards.push_back(card(std::move(id), std::move(title), std::move(detail), freesText(t.gb, t.frees, t.measured),
                             std::move(risk), Suggestion::Action::clearBuilds(list), Suggestion::Safety::careful));
    };
    if (totals(idle).gb >= 0.5) {
        const auto groups = byProject(idle);
        // Counts projects, not folders: three folders spread over two projects read as "2
        // worktrees".
        const long long n = static_cast<long long>(groups.size());
        make(idle, "flutter-idle", "Flutter build output in idle worktrees",
             format("%d worktree%@ nothing runs in and nothing changed in for %.0f h: %@. Clearing is `flutter clean` "
                    "(build/ and .dart_tool/); release builds stay.%@",
                    n, plural(n), config.tidy.idleFlutterHours, biggestGroups(groups),
                    config.tidy.idleFlutterBuilds == Config::TidyMode::auto_
                        ? " Tolvar clears these on its own (config.json: tidy.idleFlutterBuilds: auto)."
                        : " config.json: tidy.idleFlutterBuilds set to auto has Tolvar do it on its own."),
             "The next build or run in one of them takes a few minutes longer. Code, uncommitted changes and release "
             "builds aren't touched.");
    }
    if (totals(oldCaches).gb >= 0.5) {
        const auto groups = byProject(oldCaches);
        const long long n = static_cast<long long>(groups.size());
        // This text gives both counts, such as 7 caches in 2 projects. The number kept and the
        // one-day limit are just wording here: nothing in this function applies them, and the
        // spare flag is taken as given. If the rule behind that flag changes, this sentence has to
        // follow.
        make(oldCaches, "flutter-caches", "Old Flutter build caches",
             "Flutter keeps a compiled copy of the app for each way it was built and never removes old ones: " +
                 std::to_string(oldCaches.size()) + " in " + std::to_string(n) + " project" + plural(n) +
                 ". Biggest: " + biggestGroups(groups) + ". Tolvar keeps the newest " + std::to_string(3) +
                 " in each project and anything used in the last day.",
             "A build with one of those old settings compiles from scratch again (a minute or two). The app, its code "
             "and the builds in use aren't touched.");
    }
    if (totals(otherSpare).gb >= 0.5) {
        // Here the count is of folders, unlike in the two cards above, because each spare build is
        // listed by its own name.
        const long long n = static_cast<long long>(otherSpare.size());
        make(otherSpare, "spare-builds", "Spare builds next to a running app",
             std::to_string(n) + " old Next.js build folder" + plural(n) + " next to a server that's running now: " +
                 firstFolders(otherSpare, [](const BuildFolder& b) { return lastName(b.path); }) +
                 ". Nothing serves them. Tolvar keeps the one being served, the newest other build (to go back to) "
                 "and anything built in the last day.",
             "Going back to one of these old builds won't be possible; the next build makes a new one. The running "
             "app and your code aren't touched.");
    }
    if (totals(finished).gb >= 0.5) {
        // Collects the distinct projects for the count: five folders in two projects give "5
        // folders in 2 projects".
        std::vector<std::string> projects;
        for (const BuildFolder& b : finished)
            if (std::find(projects.begin(), projects.end(), b.project) == projects.end()) projects.push_back(b.project);
        const long long p = static_cast<long long>(projects.size());
        make(finished, "builds", "Build folders in finished projects",
             std::to_string(finished.size()) + " folders in " + std::to_string(p) + " project" + plural(p) +
                 " no coding session has worked in lately (worktrees 2 days, other projects 14): installed packages "
                 "and build output. Biggest: " +
                 firstFolders(finished, [](const BuildFolder& b) { return b.kind; }) +
                 ". Projects with anything running are skipped.",
             "They come back the next time that project is built or installed (pnpm install, pod install: a few "
             "minutes and a download). Your code and changes aren't touched.");
    }
}

}  // namespace

// Joins the cards in a fixed order, which regrouped() later keeps within each safety group. The
// first and last cards don't depend on what was found, so the result is never empty.
std::vector<Suggestion> diskAdvice(const Status& status, const Config& config, const std::vector<DiskSpot>& spots,
                                   const std::vector<BuildFolder>& builds,
                                   const std::optional<std::vector<SimulatorDevice>>& simulators,
                                   const std::vector<DeviceSupportFolder>& deviceSupport, Date now) {
    std::vector<Suggestion> cards{cacheCard(spots, config)};

    // Has to run before the growth and folder steps, since both need to know whether it made a
    // card for a support folder.
    const auto devices = deviceAdvice(simulators, deviceSupport, now);
    // The id prefix is the only link to deviceAdvice; if it changed there, this would turn false
    // and the same files would be offered again.
    const bool madeDeviceSupportCard =
        std::any_of(devices.begin(), devices.end(), [](const Suggestion& s) { return startsWith(s.id, "devsup-"); });
    cards.insert(cards.end(), devices.begin(), devices.end());

    // Without a disk report the drill is empty, and growthAdvice then returns no cards.
    const std::optional<DrillResult> drill = status.disk ? status.disk->drill : std::nullopt;
    for (auto& c : growthAdvice(drill, madeDeviceSupportCard, now)) cards.push_back(std::move(c));

    for (const DiskSpot& s : spots) {
        // Any one reason is enough: a 0.3 GB models folder with a partly deleted model passes, as
        // does a small one with 1 GB of old builds. spotCard may still turn the folder down.
        const bool worthALook = s.gb >= 2 || (s.oldGB && *s.oldGB >= 1) || (s.broken && !s.broken->empty());
        if (!worthALook) continue;
        if (auto c = spotCard(s, madeDeviceSupportCard, simulators.has_value(), now)) cards.push_back(std::move(*c));
    }

    // Both the report and its checkpoint list can be missing, so each is checked before the loop.
    if (status.disk && status.disk->checkpoints)
        for (const CheckpointFolder& c : *status.disk->checkpoints)
            if (c.gb >= 0.5) cards.push_back(checkpointCard(c, config));

    buildCards(builds, config, cards);

    // Covers places that aren't measured, so it names no size and offers no action, and is marked
    // as the user's own to decide.
    cards.push_back(card("elsewhere", "Also worth a look",
                         "Downloads, the Trash, Docker or OrbStack images (`docker system prune`) and old iPhone "
                         "backups (the file manager → your iPhone → Manage Backups). Tolvar doesn't look there, since "
                         "the system would ask you for permission first.",
                         std::nullopt,
                         "These are your own files: check before deleting. Emptying the Trash can't be undone.",
                         Suggestion::Action::none(), Suggestion::Safety::yours));
    return cards;
}

}  // namespace tolvar::Advisor
