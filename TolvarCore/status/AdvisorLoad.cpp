// The advisor's cards on CPU, heat, memory and swap.
#include <algorithm>
#include <set>

#include "foundation/Config.hpp"
#include "foundation/Text.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

namespace tolvar::Advisor {

namespace {

// Names that begin with one of these are builds or scripts (case counts).
constexpr const char* buildToolPrefixes[] = {
    "xcodebuild", "clang", "swift-frontend", "swift-build", "ld",  "SWBBuildService", "node", "esbuild",
    "tsc",        "cargo", "rustc",          "gradle",      "java"};

// The match is on the start of the name alone, so "clang" also covers "clang++" and "java" also
// covers "javac".
bool isBuildTool(const std::string& name) {
    return std::any_of(std::begin(buildToolPrefixes), std::end(buildToolPrefixes),
                       [&](const char* prefix) { return startsWith(name, prefix); });
}

// An empty list matches nothing, so with no fragments configured no name is held back by it.
bool holdsAny(const std::string& name, const std::vector<std::string>& fragments) {
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](const std::string& f) { return containsIgnoringCase(name, f); });
}

// A program with no known starter counts as not started by a session. The search is for lower-case
// "claude" anywhere in the starter's text.
bool startedByAISession(const Program& p) { return p.startedBy && p.startedBy->find("claude") != std::string::npos; }

// Goes into the card ids, so two running programs with the same name still get different ids.
std::string pidText(const Program& p) { return std::to_string(p.pid); }

// The last field, where the worktree and update cards put a Safety, stays empty for cards made
// here.
Suggestion card(std::string id, std::string title, std::string detail, std::optional<std::string> gain,
                std::string risk, Suggestion::Action action) {
    return Suggestion{std::move(id),   std::move(title),  std::move(detail), std::move(gain),
                      std::move(risk), std::move(action), std::nullopt};
}

const char* deviceRisk = "Whatever is open in it closes. An AI session testing on it will have to start it again.";

// The id comes from the device kind alone, so cpuAdvice and memoryAdvice give the same id for the
// same device, with their own detail and gain texts.
Suggestion deviceCard(const DeviceStatus& d, std::string detail, std::string gain) {
    return card("dev-" + std::string(rawValue(d.kind)), "Shut down the " + std::string(label(d.kind)),
                std::move(detail), std::move(gain), deviceRisk, Suggestion::Action::shutDown(d.kind));
}

// The name before its first " (" part: a helper process's parent app.
std::string baseName(const std::string& name) {
    // "Claude (Helper)" is cut at 6 and gives "Claude". A name that starts with " (" has an empty
    // first piece, so the loop steps over the two characters and tries the next one. When no piece
    // has text, the name comes back unchanged.
    size_t from = 0;
    while (from <= name.size()) {
        size_t cut = name.find(" (", from);
        std::string piece = name.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        if (!piece.empty()) return piece;
        if (cut == std::string::npos) break;
        from = cut + 2;
    }
    return name;
}

}  // namespace

// Cards come in the order of status.topCPU, then the devices, then, with heat set, the two cooling
// cards. Heat also changes the gain promised for slowing a program.
std::vector<Suggestion> cpuAdvice(const Status& status, const Config& config, bool heat) {
    std::set<std::int32_t> calmed;
    for (const Program& p : status.calmed) calmed.insert(p.pid);
    std::vector<Suggestion> cards;
    for (const Program& p : status.topCPU) {
        // The percentage is of one core: 24.9 gets no card, 25 does.
        if (p.cpuPercent < 25) continue;
        const bool isCalmed = calmed.count(p.pid) > 0;
        // Tested before the other cases, so a program that has a note gets its explanation and no
        // action, even when its name is also that of a build tool.
        if (auto text = note(p)) {
            cards.push_back(card("sys-" + pidText(p), p.name + " is busy", *text, std::nullopt,
                                 "None: it's part of the system (or Tolvar) and is left alone.",
                                 Suggestion::Action::none()));
        } else if (isBuildTool(p.name) && startedByAISession(p)) {
            // startedBy can be read here because startedByAISession has just found it set. A build
            // that is already slowed keeps its card but loses the button, while other slowed
            // programs get no card at all.
            cards.push_back(card("build-" + pidText(p),
                                 "A build or script from an AI session is running (" + p.name + ")",
                                 "Started by " + *p.startedBy +
                                     ". It ends on its own; slowing it keeps the computer cooler while it runs.",
                                 "Cooler and more responsive while it runs", "The build takes longer.",
                                 isCalmed ? Suggestion::Action::none() : Suggestion::Action::slowDown(p)));
        } else if (!isCalmed && !holdsAny(p.name, config.calm.never)) {
            // Build tools that no session started land here too. A name holding one of the
            // calm.never fragments gets no card.
            cards.push_back(card("slow-" + pidText(p), std::string(slowDownLabel) + " " + p.name,
                                 format("Using %.0f%% of a core. Slowed down, it gets only spare CPU.", p.cpuPercent),
                                 heat ? "Less heat" : "More CPU for everything else",
                                 "It keeps working but more slowly until you restore it, or until the computer is "
                                 "calm.",
                                 Suggestion::Action::slowDown(p)));
        }
    }
    // Devices in use are listed as well, unlike in memoryAdvice, which skips them.
    for (const DeviceStatus& d : status.devices) {
        // From 60 seconds on the idle time is told; at 59 the device still counts as in use.
        std::string detail = d.idleSeconds >= 60 ? "Unused for " + durationWords(d.idleSeconds) +
                                                       ". It keeps using CPU and memory in the background."
                                                 : "It's in use right now.";
        // A size of 0 leaves the figure out, so the card doesn't promise "About 0.0 GB".
        cards.push_back(
            deviceCard(d, std::move(detail),
                       d.gb > 0 ? format("About %.1f GB of memory and its CPU", d.gb) : "Its CPU and memory"));
    }
    if (heat) {
        // Both forms share one id and have no action: the card tells how the setting stands, and
        // the change is made in config.json.
        if (config.calm.enabled) {
            cards.push_back(card("auto-calm", "Automatic cooling is on",
                                 format("When the computer is hot or CPU stays over %.0f%% for %.0f minutes, Tolvar "
                                        "slows the busiest programs (up to %d) and restores them once it's calm.",
                                        config.calm.cpuPercent, config.calm.afterMinutes, config.calm.maxPrograms),
                                 std::nullopt, "Slowed programs take longer to finish their work.",
                                 Suggestion::Action::none()));
        } else {
            cards.push_back(card("auto-calm", "Automatic cooling is off",
                                 "Turn it on (config.json: calm.enabled set to true) to have Tolvar slow busy programs "
                                 "when the computer is hot.",
                                 std::nullopt, "Slowed programs take longer to finish their work.",
                                 Suggestion::Action::none()));
        }
        cards.push_back(card("airflow", "Let the computer breathe",
                             "Keep the vents clear (not on a bed or a lap), and use a stand if it's a laptop running "
                             "heavy builds or AI models.",
                             std::nullopt, "None.", Suggestion::Action::none()));
    }
    return cards;
}

// Cards come in the order of status.topMemory, then the idle devices, then the swap card if asked
// for. The swap text points to programs "above", so it has to stay last.
std::vector<Suggestion> memoryAdvice(const Status& status, const Config& config, bool swap) {
    std::vector<Suggestion> cards;
    for (const Program& p : status.topMemory) {
        // Programs with a note are left out altogether, where cpuAdvice shows them without an
        // action: every program card here offers to quit.
        if (p.gb < 1.5 || note(p)) continue;
        // Protection is told in place of who started the program. It changes the wording alone;
        // the card still offers the quit.
        std::string detail = holdsAny(p.name, config.agents.protect)
                                 ? "Protected (config.json: agents.protect), so Tolvar never stops it on its own."
                             : p.startedBy ? "Started by " + *p.startedBy + "."
                                           : "Started by you or the system.";
        const std::string base = baseName(p.name);
        // Needs the base name to be exactly "Claude". The text starts with a space because it is
        // appended to a finished sentence, and it is empty for other programs.
        const std::string claude = base == "Claude" ? " Quitting Claude itself stops every session running in it." : "";
        std::string risk;
        // The order of these cases matters: a helper is recognised by "Helper" in its name before
        // isApp is looked at, so it gets the warning about its parent and not the one about
        // unsaved work.
        if (p.name.find("Helper") != std::string::npos) {
            risk = "It's part of " + base + ": quitting it closes that part (a window, a tab or what it runs) and " +
                   base + " may start it again." + claude;
        } else if (p.isApp) {
            risk = "Unsaved work in it may be lost. It's asked to quit normally, so most apps save first." + claude;
        } else if (startedByAISession(p)) {
            risk =
                "An AI session started it and may start it again; the stop is written to STOPPED-BY-TOLVAR.md so "
                "sessions ask you first.";
        } else {
            // Neither an app nor from a session: the starter is named in brackets if known, else
            // "started by you" stands in.
            risk = "Whatever it was doing stops. If something started it, it may start it again (" +
                   p.startedBy.value_or("started by you") + ").";
        }
        cards.push_back(card("quit-" + pidText(p), "Quit " + p.name, std::move(detail),
                             format("About %.1f GB of memory", p.gb), std::move(risk), Suggestion::Action::quit(p)));
    }
    for (const DeviceStatus& d : status.devices) {
        // A device used within the last minute gets no card, so memory advice doesn't offer to
        // close something in use.
        if (d.idleSeconds < 60) continue;
        cards.push_back(deviceCard(d, "Unused for " + durationWords(d.idleSeconds) + ".",
                                   d.gb > 0 ? format("About %.1f GB of memory", d.gb) : "Its memory"));
    }
    if (swap) {
        // The trend must be above 0.5 GB to be called growth: 0.6 names the amount and advises
        // quitting, while exactly 0.5 gets the text on swap shrinking by itself.
        cards.push_back(card(
            "swap-how", "How swap goes down",
            status.swapTrendGB > 0.5
                ? format("Swap grew %.1f GB in 10 minutes: something is still growing. Quit the biggest program above.",
                         status.swapTrendGB)
                : "Swap shrinks on its own once programs let go of memory. If it stays high for hours with memory "
                  "pressure Normal, it's harmless; a restart of the computer empties it.",
            std::nullopt, "A restart closes everything that's open.", Suggestion::Action::none()));
    }
    return cards;
}

}  // namespace tolvar::Advisor
