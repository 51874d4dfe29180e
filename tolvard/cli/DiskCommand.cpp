/*
 * Builds the disk report section by section and prints it: folder sizes, broken models, spare and
 * idle builds, worktrees, memory cards, agents' sessions and what tidying would do. The public
 * showDisk sets up git's answers and the in-memory cards, then passes them as callbacks to the
 * second showDisk, which scans, plans and prints. Most sections are functions that return lines,
 * so an empty result leaves its section out. The order of work differs from the order of print:
 * cards come before the plan that consults them, and the plan before the worktree figures that
 * count it.
 */
#include "cli/DiskCommand.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "cleanup/FlutterCaches.hpp"
#include "cleanup/IdleFlutter.hpp"
#include "cleanup/ModelCaches.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "cleanup/SpareBuilds.hpp"
#include "cleanup/XcodeBuilds.hpp"
#include "cli/CommandLine.hpp"
#include "cli/ServiceCommands.hpp"
#include "disk/DiskScan.hpp"
#include "disk/DiskSchedule.hpp"
#include "disk/FolderSize.hpp"
#include "disk/SizeCache.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "sessions/AgentTraceIndex.hpp"
#include "sessions/AppSessionIndex.hpp"
#include "sessions/SessionRoots.hpp"
#include "sessions/Sessions.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

using Clock = std::chrono::steady_clock;

// Zero takes the "s" too: "0 projects", "1 project", "2 projects".
const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

void say(const ToolOutput& io, const std::vector<std::string>& lines) {
    // A section with nothing to tell prints nothing at all, not even an empty line.
    if (lines.empty()) return;
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    io.out(text);
}

// A missing, unreadable or undecodable file counts as the defaults.
Config readConfig() {
    auto bytes = readFile(Paths::config(), Config::fileLimit);
    if (!bytes) return Config{};
    return Config::decode(*bytes).value_or(Config{});
}

// Keeps the two sizes apart: what a folder takes on disk, and the private part that deleting it
// would free. Both spare and idle builds are measured through this.
ProjectBuilds::FolderBytes folderBytes(const std::string& path) {
    auto size = FolderSize::measure(path);
    return ProjectBuilds::FolderBytes{size.allocated, size.privateBytes};
}

std::vector<std::string> modelLines() {
    std::vector<std::string> lines;
    for (const auto& m : ModelCaches::broken(expand(ModelCaches::huggingFace), expand(ModelCaches::ollama)))
        lines.push_back("  Partly gone: " + m.source + " model " + m.name + ", " + std::to_string(m.missing) + " file" +
                        plural(static_cast<std::size_t>(m.missing)) + " missing (downloads again in full next run)");
    return lines;
}

std::vector<std::string> spareBuildLines(Date now) {
    std::vector<std::string> lines;
    const auto spare = SpareBuilds::measure(std::nullopt, now, folderBytes);
    if (!spare.empty()) {
        lines.push_back("\nSpare builds (nothing uses them):");
        // Flutter caches are set aside here and added up per project after the loop, so they
        // follow the other spare builds: three caches of 0.5, 0.7 and 0.8 GB become one line, "2.0
        // GB" with "3 old Flutter build caches".
        std::vector<BuildFolder> caches;
        for (const auto& b : spare) {
            if (b.kind == FlutterCaches::kind)
                caches.push_back(b);
            else
                lines.push_back(
                    format("  %6.1f GB  %@ %@ (nothing serves it)", b.gb, b.project, lastComponent(b.path)));
        }
        for (const auto& [project, folders] : groupBuildsByProject(caches)) {
            double gb = 0;
            for (const auto& b : folders) gb += b.gb;
            lines.push_back(format("  %6.1f GB  %@: %d old Flutter build caches", gb, project, folders.size()));
        }
    }
    const auto orphans = XcodeBuilds::orphans(joinPath(Paths::userHome(), "Library/Developer/Xcode/DerivedData"));
    if (!orphans.empty()) {
        // Added up in bytes and turned into GB once, at the end, so that many small folders don't
        // each lose to rounding.
        std::int64_t bytes = 0;
        for (const auto& folder : orphans) bytes += FolderSize::measure(folder).allocated;
        lines.push_back(format(
            "  %6.1f GB  Xcode builds of %d project%@ that are gone (cleared with the rebuildable caches, even while "
            "Xcode runs)",
            static_cast<double>(bytes) / ProjectBuilds::bytesPerGB, orphans.size(), plural(orphans.size())));
    }
    return lines;
}

// Reports only: the worktrees are reduced to the facts the idle check needs, those idle for
// tidy.idleFlutterHours are measured, and the sizes are added up per project. The heading names
// the setting's mode, but the mode doesn't change which folders are listed.
std::vector<std::string> idleFlutterLines(const DiskReport& report, const Config::Tidy& tidy, Date now) {
    std::vector<IdleFlutter::Tree> trees;
    for (const auto& w : report.worktrees)
        trees.push_back(IdleFlutter::Tree{w.path, w.merged, static_cast<int>(w.changed), w.inUse, w.locked,
                                          w.lastChange, w.lastBuilt});
    const auto idle = IdleFlutter::idle(trees, tidy.idleFlutterHours, now, [now](const IdleFlutter::Tree& t) {
        return IdleFlutter::lastEdit(t.path, 50'000, now);
    });
    const auto folders = IdleFlutter::measure(idle, now, folderBytes);
    // Checked before the heading is made, so that no heading stands without lines under it.
    if (folders.empty()) return {};
    std::vector<std::string> lines{
        format("\nFlutter build output in idle worktrees (nothing running or changed for %.0f h; config.json: "
               "tidy.idleFlutterBuilds: %@):",
               tidy.idleFlutterHours, label(tidy.idleFlutterBuilds))};
    for (const auto& [project, group] : groupBuildsByProject(folders)) {
        double gb = 0;
        for (const auto& b : group) gb += b.gb;
        lines.push_back(format("  %6.1f GB  %@", gb, project));
    }
    return lines;
}

// The slash keeps siblings apart: with /work/app in the list, /work/app and /work/app/src match
// but /work/app2 does not.
bool inOneOf(const std::string& folder, const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& p) { return folder == p || startsWith(folder, p + "/"); });
}

// Measured on the steady clock, so a change of the system's time during a run doesn't distort it.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// An abbreviated local date with a short time: "17 Dec 2026, 14:05".
std::string shortDateTime(Date when) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_year counts from 1900, so 126 prints as 2026. A date that can't be converted gives an
    // empty text.
    auto tm = localCalendar(when);
    if (!tm || tm->tm_mon < 0 || tm->tm_mon > 11) return "";
    return format("%d %@ %d, %02d:%02d", tm->tm_mday, months[tm->tm_mon], tm->tm_year + 1900, tm->tm_hour, tm->tm_min);
}

// The memory cards brought up to date in memory only: loaded, never saved, GitHub never asked.
struct CardsInMemory {
    WorkCards cards;
    AppSessionIndex apps;
    // Not owned: showDisk points it at its own GitAnswers before the first round, and that object
    // must outlive this one's use. Both rounds share it, so answers gathered in the first can
    // serve the later one.
    GitAnswers* answers = nullptr;

    Clock::time_point t1;  // when the first round began

    // The first round, which the other methods build on: it loads the cards and brings them up to
    // date, so forPlan has something to look up and profile has a start time. Worktree cards are
    // updated first, then the folders outside worktrees, each timed separately.
    std::vector<std::string> lines(const DiskReport& report, const std::vector<AgentTrace>& traces, Date now) {
        const auto roots = SessionRoots::standard();
        t1 = Clock::now();
        cards = WorkCards::load(WorkCards::file());
        // Taken before the update, because the line below shows both counts: 12 saved and 2 new
        // ones read "12 saved (14 with this round)".
        const std::size_t before = cards.cards.size();
        const auto entries = apps.refresh(roots.claudeApp);
        (void)cards.update(report.worktrees,
                           WorkCards::Sources{entries, apps.present(), traces, roots.allClaudeProjects()}, false, now,
                           nullptr, answers);
        std::vector<std::string> out{
            format("\nMemory cards: %d saved (%d with this round), %.2f s to bring up to date. Work log: %@", before,
                   cards.cards.size(), seconds(t1), WorkCards::log())};

        const auto t2 = Clock::now();
        const auto sessions = Sessions::scan(roots);
        const auto appEntries = apps.refresh(roots.claudeApp);
        std::vector<std::string> paths;
        for (const auto& w : report.worktrees) paths.push_back(w.path);
        const std::string home = Paths::userHome();
        (void)cards.updateFolders(sessions, paths, appEntries, traces, roots.allClaudeProjects(), home, now);
        out.push_back(format("Other work (outside worktrees): %d folders, %.2f s", cards.folders.size(), seconds(t2)));
        // The heading gives the full number but at most 15 folders are listed, in the order the
        // cards hold them: with 40 folders, 25 go unlisted.
        for (std::size_t i = 0; i < cards.folders.size() && i < 15; ++i) {
            const auto& f = cards.folders[i];
            out.push_back(format("  %@  %@ \u00b7 %@ \u00b7 %d conversations \u00b7 %d commits \u00b7 %d uncommitted",
                                 shortDateTime(f.lastActive), tildePath(f.path), f.place(), f.shown().size(),
                                 f.commits.size(), f.uncommitted));
        }
        return out;
    }

    // A later round on the same cards, as the helper's next disk round would take it: only what
    // changed is read again. Timed against the first.
    std::vector<std::string> profile(const DiskReport& report, AgentTraceIndex& traceIndex,
                                     const std::vector<std::string>& merged, Date now) {
        // Ends the first round's time and starts the later one's. The first figure therefore
        // covers everything since t1, the folder cards included, and is meaningful only when
        // lines() has run before.
        const auto t3 = Clock::now();
        const auto roots = SessionRoots::standard();
        const auto traces = traceIndex.refresh(merged, AgentTraceIndex::Roots::standard(), now);
        const auto entries = apps.refresh(roots.claudeApp);
        (void)cards.update(report.worktrees,
                           WorkCards::Sources{entries, std::nullopt, traces, roots.allClaudeProjects()}, false, now,
                           nullptr, answers);
        return {format("PROFILE cards: first round %.3f s, a later round %.3f s (%d app sessions, %d agent files "
                       "read once)",
                       std::chrono::duration<double>(t3 - t1).count(), seconds(t3), apps.reads(), traceIndex.reads)};
    }

    // The returned function holds `this` and looks cards up when it is called, so this object must
    // outlive the plan's making and lines() must have filled the cards by then. A path without a
    // card gives nothing, which leaves the plan to decide without one.
    TidyPlan::Cards forPlan() const {
        return [this](const std::string& path) -> std::optional<TidyPlan::Card> {
            auto card = cards.card(path);
            if (!card) return std::nullopt;
            return TidyPlan::Card{
                card->head, card->allAppSessionsArchived(),
                [card](Date at, double hours, const KeepRules& rules) { return card->liveReason(at, hours, rules); }};
        };
    }
};

}  // namespace

// The map puts projects in name order, so the printed lines don't depend on the order of the scan;
// within a project the folders keep the order they came in.
std::map<std::string, std::vector<BuildFolder>> groupBuildsByProject(const std::vector<BuildFolder>& folders) {
    std::map<std::string, std::vector<BuildFolder>> groups;
    for (const auto& b : folders) groups[b.project].push_back(b);
    return groups;
}

// Ordered by tool name like the builds above; the report prints only the size of each group.
std::map<std::string, std::vector<AgentTrace>> groupByTool(const std::vector<AgentTrace>& traces) {
    std::map<std::string, std::vector<AgentTrace>> groups;
    for (const auto& t : traces) groups[t.tool].push_back(t);
    return groups;
}

std::vector<std::string> diskHeaderLines(const DiskReport& report, int walks, std::optional<double> realFree,
                                         std::optional<double> importantFree) {
    std::vector<std::string> lines;
    // The file manager's figure is shown only as an addition to the real one: without realFree
    // both are left out, and the report starts with the measuring time.
    if (realFree) {
        std::string line = format("Really free: %.1f GB", *realFree);
        if (importantFree)
            line += format(" (the file manager: %.1f GB, counting what the system may purge)", *importantFree);
        lines.push_back(std::move(line));
    }
    lines.push_back(format("Measured in %.1f s (%d folders walked, the rest from saved sizes)", report.seconds, walks));
    lines.push_back(
        "Sizes are what each takes on disk; \"frees\" is what deleting it would free (blocks shared with another copy "
        "stay in use).");
    lines.push_back("");
    lines.push_back("Big folders:");
    // The first eight in the report's own order; nothing is sorted here.
    for (std::size_t i = 0; i < report.spots.size() && i < 8; ++i) {
        const auto& spot = report.spots[i];
        std::string line = format("  %6.1f GB  %@", spot.gb, spot.name);
        // The second figure appears only when it differs by at least 0.1 GB, the smallest step the
        // line can show: 12.0 GB of which 4.5 is private adds "(frees 4.5 GB)", while 12.0 against
        // 11.95 adds nothing.
        if (spot.privateGB && spot.gb - *spot.privateGB >= 0.1) line += format(" (frees %.1f GB)", *spot.privateGB);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> diskWorktreeLines(const DiskReport& report, const TidyPlan& plan, Date now) {
    std::vector<std::string> lines{"\nWorktrees:"};
    for (const auto& g : report.groups()) lines.push_back(format("  %6.1f GB  %@ (%d)", g.gb, g.name, g.count));
    const auto finished = report.finished(now);
    // Two pairs, each with the size on disk and the part that would be freed: builds covers just
    // the packages and build output of finished worktrees, whole covers entire worktrees the plan
    // removes.
    double builds = 0, buildsFree = 0, whole = 0, wholeFree = 0;
    for (const auto& w : finished) {
        builds += w.buildsGB();
        buildsFree += w.buildsPrivateGB();
    }
    // What could be removed is what the plan below removes: a worktree it keeps (made or used
    // lately, kept by you) is not counted here above its "kept" line.
    for (const auto& w : plan.remove) {
        whole += w.gb();
        wholeFree += w.privateGB();
    }
    lines.push_back(
        format("\nFinished (merged, nothing changed, idle an hour): %d, packages and builds %.1f GB (frees "
               "%.1f GB)",
               finished.size(), builds, buildsFree));
    lines.push_back(format("Could be removed whole: %d, %.1f GB (frees %.1f GB)", plan.remove.size(), whole, wholeFree));
    for (const auto& w : report.worktrees) {
        // These lines go by the worktree's own state, with every reason given. One that is
        // removable by itself but kept by the plan is not listed here; diskPlanLines names it.
        if (w.removable(now)) continue;
        lines.push_back(format("  kept %5.1f GB  %@: %@", w.gb(), w.name(), joined(w.keptBecause(now), "; ")));
    }
    return lines;
}

// Words the plan for the reader. The plan is expected to be made as if both settings were auto,
// while `tidy` holds the user's real settings, so the same worktree reads "would be removed" under
// auto and "would be removed if turned on" otherwise.
std::vector<std::string> diskPlanLines(const TidyPlan& plan, const Config::Tidy& tidy,
                                       const std::vector<Worktree>& worktrees, Date now) {
    using Mode = Config::TidyMode;
    // Merged with nothing else in it, yet not removable now (in use, locked, built or changed in
    // the last hour): kept for that reason, so "nothing" would not be true.
    std::vector<TidyPlan::Kept> notYet;
    for (const auto& w : worktrees)
        if (w.merged && w.changed == 0 && w.untracked == 0 && w.keep.empty() && !w.removable(now)) {
            const auto why = w.keptBecause(now);
            // Only the first reason is shown. The check and the reasons come from separate calls,
            // so an empty list is possible and gets a reason of its own instead of a read past its
            // end.
            notYet.push_back(TidyPlan::Kept{w, why.empty() ? std::string("it changed") : why.front()});
        }
    std::vector<std::string> lines;
    lines.push_back(format("Packages and builds cleared automatically (config.json: tidy.worktreeBuilds: %@):",
                           label(tidy.worktreeBuilds)));
    // "nothing" is claimed only when no worktree was held back either; held ones are listed with
    // their reason.
    if (plan.clear.empty() && plan.held.empty())
        lines.push_back("  nothing: no finished worktree holds packages or build output");
    for (const auto& w : plan.clear)
        lines.push_back(
            format("  %5.1f GB  %@: %@", w.buildsGB(), w.name(),
                   tidy.worktreeBuilds == Mode::auto_ ? "would be cleared" : "would be cleared if turned on"));
    for (const auto& k : plan.held)
        lines.push_back(format("  %5.1f GB  %@: kept: %@", k.tree.buildsGB(), k.tree.name(), k.why));

    lines.push_back(
        format("Removed automatically (config.json: tidy.mergedWorktrees: %@):", label(tidy.mergedWorktrees)));
    // notYet counts as well: a merged, unchanged worktree that is merely in use would make
    // "nothing" untrue.
    if (plan.remove.empty() && plan.kept.empty() && notYet.empty())
        lines.push_back("  nothing: no worktree is merged with nothing else in it");
    for (const auto& w : plan.remove)
        lines.push_back(
            format("  %5.1f GB  %@: %@", w.gb(), w.name(),
                   tidy.mergedWorktrees == Mode::auto_ ? "would be removed" : "would be removed if turned on"));
    // The plan's own kept ones come first, then those that are not removable yet, in the same
    // form.
    for (const auto& list : {plan.kept, notYet})
        for (const auto& k : list)
            lines.push_back(format("  %5.1f GB  %@: kept: %@", k.tree.gb(), k.tree.name(), k.why));
    // Both schedule constants are in seconds, hence the divisions by 60 and 3600.
    lines.push_back(
        format("The helper acts on these settings (auto: on its own; alert: it tells you; off: nothing) in "
               "its disk rounds, %.0f minutes after it starts and then every %.0f hours.",
               DiskSchedule::defaultDelay / 60, DiskSchedule::every / 3600));
    return lines;
}

void showDisk(const ToolOutput& io) {
    // git's answers are kept between runs like the folder sizes; one that cannot be saved is asked again.
    GitAnswers answers = GitAnswers::load(GitAnswers::file());
    // The callbacks below capture this by reference, so it has to stay alive until the inner
    // showDisk returns; as a local of this function it does.
    CardsInMemory memory;
    memory.answers = &answers;
    showDisk(io,
             DiskCardsPart{
                 [&memory](const DiskReport& report, const std::vector<AgentTrace>& traces, Date now) {
                     return memory.lines(report, traces, now);
                 },
                 [&memory] { return std::optional<TidyPlan::Cards>(memory.forPlan()); },
                 WorkCards::recentFileChange,
                 [&memory](const DiskReport& report, AgentTraceIndex& traceIndex,
                           const std::vector<std::string>& merged,
                           Date now) { return memory.profile(report, traceIndex, merged, now); },
             },
             &answers);
    // Saved last, since the scan and both card rounds may add answers, and only if something
    // changed, so an unchanged run leaves the file alone.
    if (answers.changed) (void)answers.save(GitAnswers::file());
}

void showDisk(const ToolOutput& io, const DiskCardsPart& cards, GitAnswers* answers) {
    SizeCache cache = SizeCache::load(SizeCache::file());
    const DiskReport report = DiskScan::run(cache, std::nullopt, Date::now(), answers);
    (void)cache.save(SizeCache::file());  // a cache that cannot be saved is measured again next time
    // Taken again because the scan can last long: ages are judged from its end, and this one value
    // serves every section below so that they agree with each other.
    const Date now = Date::now();

    // This system has no purgeable space: the file manager's figure would only repeat the real one.
    say(io, diskHeaderLines(report, cache.walks, realFreeGB("/"), std::nullopt));
    say(io, modelLines());
    say(io, spareBuildLines(now));

    // Used for the idle builds only. The settings are read afresh further down, after the slower
    // work on the cards, so the plan follows what the file says by then.
    const Config first = readConfig();
    say(io, idleFlutterLines(report, first.tidy, now));

    // The plan is made before the worktree figures are printed, so that they count what it does;
    // the lines keep their order.
    std::vector<std::string> merged;
    // Only merged worktrees matter for the agents' sessions: the same list limits the search here
    // and picks the traces to count further down.
    for (const auto& w : report.worktrees)
        if (w.merged) merged.push_back(w.path);
    AgentTraceIndex traceIndex;
    const auto traceRoots = AgentTraceIndex::Roots::standard();
    const auto traces = traceIndex.refresh(merged, traceRoots, now);
    // Filled now and printed after the worktrees.
    std::vector<std::string> cardLines, profileLines;
    // Each callback may be empty, which leaves its section out. This one must run before
    // cards.profile and cards.cards, which use the cards it brings up to date.
    if (cards.lines) cardLines = cards.lines(report, traces, now);
    // Being set is enough: an empty value turns the timings on too.
    const bool profiling = std::getenv("TOLVAR_PROFILE") != nullptr;
    if (cards.profile && profiling) profileLines = cards.profile(report, traceIndex, merged, now);

    const Config second = readConfig();
    const auto t4 = Clock::now();
    // A copy with both modes forced to auto, so the plan shows what tidying would do even when it
    // is off. second.tidy stays as the user set it and is what the wording in diskPlanLines goes
    // by.
    Config::Tidy onItsOwn = second.tidy;
    onItsOwn.worktreeBuilds = Config::TidyMode::auto_;
    onItsOwn.mergedWorktrees = Config::TidyMode::auto_;
    const auto plan = TidyPlan::make(report.worktrees, onItsOwn, cards.cards ? cards.cards() : std::nullopt, now,
                                     KeepRules::plain, cards.recentFileChange);
    // Read before anything is printed, so the figure holds the plan's checks and not the output.
    const double planSeconds = seconds(t4);

    say(io, diskWorktreeLines(report, plan, now));
    say(io, cardLines);
    say(io, profileLines);
    say(io, {"AI agents found on this computer: " + joined(AgentTraceIndex::installed(traceRoots), ", ")});
    // Sessions in a merged worktree or in a folder below it, counted per tool: two of one and one
    // of another read "a 2, b 1". With none, the line is left out.
    std::vector<AgentTrace> inMerged;
    for (const auto& t : traces)
        if (inOneOf(t.folder, merged)) inMerged.push_back(t);
    if (!inMerged.empty()) {
        std::vector<std::string> counts;
        for (const auto& [tool, list] : groupByTool(inMerged))
            counts.push_back(tool + " " + std::to_string(list.size()));
        say(io, {"Other agents' sessions in merged worktrees: " + joined(counts, ", ")});
    }
    if (profiling)
        say(io, {format("PROFILE on-its-own checks (sessions and file dates in %d worktrees): %.3f s",
                        plan.clear.size() + plan.held.size() + plan.remove.size() + plan.kept.size(), planSeconds)});
    // Printed last, with the user's real settings rather than the forced copy the plan was made
    // from.
    say(io, diskPlanLines(plan, second.tidy, report.worktrees, now));
}

}  // namespace tolvar
