#include "drill/GrowthDrillRun.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "drill/DiskRules.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthDrillCopies.hpp"
#include "drill/GrowthVerdict.hpp"
#include "drill/GrowthWalk.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonBounds.hpp"
#include "foundation/Paths.hpp"
#include "platform/ItemCheck.hpp"
#include "platform/ProcFS.hpp"

namespace tolvar {

namespace {

constexpr double bytesPerGB = 1073741824.0;
constexpr int walkDepth = 3;
constexpr double growthShare = 0.6;
constexpr std::size_t mostProtected = 3;

// Far above what `maxBaselines` entries of the longest paths take, so a file this system wrote
// always reads; a larger one is damaged.
constexpr std::size_t baselineFileLimit = 16u << 20;
// Each entry is an object with two values; four times the kept count leaves room for a file some
// other writer let grow, which the next save prunes.
const JsonBounds baselineBounds{baselineFileLimit, 2, 1 + 4 * GrowthDrill::maxBaselines * 3};

double inGB(std::int64_t bytes) { return static_cast<double>(bytes) / bytesPerGB; }

struct Measured {
    const ChangeTable::Entry* candidate;
    GrowthWalk walk;
};

std::optional<std::string> temporaryArea(const DrillRequest& request) {
    if (request.roots.size() < 2) return std::nullopt;
    return request.roots[1];
}

GrowthLeaf placeholderLeaf(const std::string& path, GrowthLeaf::Kind kind, const std::string& home) {
    GrowthLeaf leaf;
    leaf.id = GrowthDrill::stableID(path);
    leaf.kind = kind;
    leaf.path = path;
    leaf.name = GrowthDrill::displayName(path, home);
    return leaf;
}

// A finding for a measured candidate, or none when it grew too little.
std::optional<GrowthLeaf> findingOf(const Measured& pair, const std::optional<GrowthDrill::Baseline>& old,
                                    const std::string& home) {
    const auto& walk = pair.walk;
    const double gb = inGB(walk.allocated);
    const double fresh = inGB(walk.new_);
    std::optional<double> grown;
    if (old) grown = gb - old->gb;
    if (!(fresh >= GrowthDrill::minGB || (grown && *grown >= GrowthDrill::minGB))) return std::nullopt;

    const std::string rel = walk.leaf(growthShare);
    const std::string path = rel.empty() ? pair.candidate->path : pair.candidate->path + "/" + rel;
    GrowthLeaf leaf = placeholderLeaf(path, GrowthLeaf::Kind::grew, home);
    if (!rel.empty()) {
        auto part = walk.parts.find(rel);
        leaf.gb = part != walk.parts.end() ? inGB(part->second.allocated) : gb;
        leaf.newGB = part != walk.parts.end() ? inGB(part->second.new_) : fresh;
    } else {
        leaf.gb = gb;
        leaf.newGB = fresh;
        leaf.privateGB = inGB(walk.privateBytes);
        leaf.grewGB = grown;
        if (old) leaf.baselineAt = old->at;
    }
    leaf.lastRead = walk.lastRead;
    return leaf;
}

}  // namespace

namespace GrowthDrill {

void to_json(json& j, const Baseline& b) { writeFields(j, b); }
void from_json(const json& j, Baseline& b) { readFields(j, b); }

std::string baselineFile() { return joinPath(Paths::home(), "disk-drill-sizes.json"); }

std::string baselineKey(const ChangeTable::Entry& candidate) {
    return candidate.shallow ? candidate.path + "|" : candidate.path;
}

std::optional<Baselines> decodeBaselines(std::string_view text) {
    auto j = parseJSON(text, baselineBounds);
    if (!j || !j->is_object()) return std::nullopt;
    return decodeJSON<Baselines>(*j);
}

}  // namespace GrowthDrill

namespace {

// The file as read, and what it held when it decoded.
struct BaselinesRead {
    FileRead read;
    std::optional<GrowthDrill::Baselines> baselines;
};

BaselinesRead readBaselines(const std::string& path) {
    BaselinesRead r{readBounded(path, baselineFileLimit), std::nullopt};
    if (r.read.ok()) r.baselines = GrowthDrill::decodeBaselines(r.read.bytes);
    return r;
}

// Writes over what was read before: a file that did not decode is moved aside first, one that
// could not be read at all is left as it is and nothing is written.
Outcome writeBaselines(const std::string& path, GrowthDrill::Baselines baselines, const BaselinesRead& before) {
    GrowthDrill::pruneBaselines(baselines);
    json j = baselines;
    auto text = dumpJSON(j);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a number JSON cannot hold");
    if (Outcome aside = moveAsideIfDamaged(path, before.read, before.baselines.has_value()); !aside) return aside;
    return writeFileAtomically(path, *text, 0600);
}

}  // namespace

namespace GrowthDrill {

Baselines loadBaselines(const std::string& path) { return readBaselines(path).baselines.value_or(Baselines{}); }

void pruneBaselines(Baselines& baselines) {
    if (baselines.size() <= maxBaselines) return;
    std::vector<std::pair<std::string, Baseline>> latest(baselines.begin(), baselines.end());
    std::stable_sort(latest.begin(), latest.end(),
                     [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    latest.erase(latest.begin() + static_cast<std::ptrdiff_t>(maxBaselines), latest.end());
    baselines = Baselines(latest.begin(), latest.end());
}

Outcome saveBaselines(const std::string& path, Baselines baselines) {
    return writeBaselines(path, std::move(baselines), readBaselines(path));
}

void judgeLeaf(GrowthLeaf& finding, const DrillRequest& request, const DiskRules& rules, Date now) {
    auto match = rules.match(finding.path, request.home, temporaryArea(request));
    if (match && match->rule.app)
        finding.app = match->rule.app;
    else
        finding.app = appName(finding.path, request.home, request.running);
    finding.appRunning = finding.app && isRunning(*finding.app, finding.path, request.running);

    if (match) {
        GrowthVerdict::RuleFacts facts;
        facts.kind = finding.kind;
        facts.isKept = isKept(finding, match->rule, match->folder);
        facts.path = finding.path;
        facts.deleting = finding.deletes();
        facts.home = request.home;
        facts.roots = request.roots;
        facts.app = finding.app;
        facts.running = finding.appRunning;
        finding.verdict = GrowthVerdict::fromRule(match->rule, facts);
        return;
    }

    if (!finding.app && !request.writers.empty()) {
        const DrillRequest::Writer* best = &request.writers[0];
        for (const auto& writer : request.writers)
            if (writer.gb > best->gb) best = &writer;
        if (finding.newGB > 0 && best->gb >= finding.newGB / 2) finding.writer = best->name;
    }
    GrowthVerdict::Facts facts;
    facts.path = finding.path;
    facts.kind = finding.kind;
    facts.home = request.home;
    facts.roots = request.roots;
    facts.app = finding.app;
    facts.running = finding.appRunning;
    if (finding.members && !finding.members->empty()) facts.copies = static_cast<int>(finding.members->size());
    facts.inProject = finding.kind == GrowthLeaf::Kind::grew && insideGitRepo(finding.path, request.home);
    facts.lastRead = finding.lastRead;
    facts.now = now;
    finding.verdict = GrowthVerdict::judge(facts);
}

DrillResult run(const DrillRequest& request, const std::string& baselinesPath, const DiskRules& rules,
                const Clock& now) {
    const Date start = now();
    DrillResult result(request.since, start);
    const std::uint64_t readStart = procfs::monotonicNanos();
    const BaselinesRead before = readBaselines(baselinesPath);
    Baselines baselines = before.baselines.value_or(Baselines{});
    // What follows the passes (writing the file back, which costs about twice its reading, then
    // letting go of the walks) takes about three times the reading: the passes leave that much of
    // the budget (never more than half) so that the whole run keeps to it.
    const double reading = static_cast<double>(procfs::monotonicNanos() - readStart) / 1e9;
    const Date deadline = start + request.seconds - std::min(3 * reading, request.seconds / 2);

    // First pass: every candidate within its slice, in request order, until the budget is spent.
    std::vector<const ChangeTable::Entry*> protectedPlaces;
    std::vector<Measured> measured;
    std::vector<std::size_t> retries;
    for (const auto& candidate : request.candidates) {
        if (acrossMount(candidate.path, request.roots)) continue;
        if (isProtected(candidate.path, request.home)) {
            protectedPlaces.push_back(&candidate);
            continue;
        }
        const Date at = now();
        if (at >= deadline) {
            result.partial = true;
            break;
        }
        const Date own = std::min(at + request.slice, deadline);
        auto walk = GrowthWalk::measure(candidate.path, request.since, candidate.shallow, walkDepth, own, now);
        if (walk.partial) retries.push_back(measured.size());
        measured.push_back({&candidate, std::move(walk)});
    }

    // Second pass: the candidates that ran out of their slice, with whatever time is left.
    for (std::size_t index : retries) {
        if (now() >= deadline) break;
        auto& pair = measured[index];
        auto again =
            GrowthWalk::measure(pair.candidate->path, request.since, pair.candidate->shallow, walkDepth, deadline, now);
        if (!(again.partial && again.allocated <= pair.walk.allocated)) pair.walk = std::move(again);
    }

    // Third pass: baselines and findings.
    std::vector<GrowthLeaf> findings;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const auto& pair = measured[i];
        if (pair.walk.partial) result.partial = true;
        result.measured = static_cast<int>(i + 1);
        const auto key = baselineKey(*pair.candidate);
        std::optional<Baseline> old;
        if (auto it = baselines.find(key); it != baselines.end()) old = it->second;
        if (!pair.walk.partial) baselines[key] = Baseline{inGB(pair.walk.allocated), now()};
        if (auto finding = findingOf(pair, old, request.home)) findings.push_back(std::move(*finding));
    }

    findings = groupCopies(findings, request.home);
    auto older = olderVersions(findings, request.home);
    findings.insert(findings.end(), older.begin(), older.end());
    // Nothing on a file system mounted below a watched root is offered, however it was reached
    // (an older version beside a grown folder may be a mount point itself).
    std::erase_if(findings, [&](const GrowthLeaf& finding) {
        auto paths = finding.deletes();
        paths.push_back(finding.path);
        return std::any_of(paths.begin(), paths.end(),
                           [&](const std::string& p) { return acrossMount(p, request.roots).has_value(); });
    });
    for (auto& finding : findings) judgeLeaf(finding, request, rules, now());

    double explained = 0;
    for (const auto& finding : findings) explained += finding.growthGB();
    if (request.droppedGB - explained >= 2.0 && request.droppedGB / 2 > explained) {
        for (std::size_t i = 0; i < protectedPlaces.size() && i < mostProtected; ++i) {
            GrowthLeaf leaf = placeholderLeaf(protectedPlaces[i]->path, GrowthLeaf::Kind::protected_, request.home);
            leaf.app = appName(leaf.path, request.home, request.running);
            leaf.verdict.level = GrowthVerdict::Level::yours;
            leaf.verdict.why = "the system protects this folder, so Tolvar saw it change but can't measure it";
            if (rules.match(leaf.path, request.home, temporaryArea(request))) judgeLeaf(leaf, request, rules, now());
            findings.push_back(std::move(leaf));
        }
    }

    std::stable_sort(findings.begin(), findings.end(),
                     [](const GrowthLeaf& a, const GrowthLeaf& b) { return a.growthGB() > b.growthGB(); });
    if (findings.size() > maxLeaves) findings.erase(findings.begin() + maxLeaves, findings.end());
    // What each path to delete is, for the check right before a deletion asked later: reached
    // without links, and as of the drill's start, so a change during the walk counts too.
    for (auto& finding : findings) {
        std::vector<GrowthSeen> seen;
        for (const auto& path : finding.deletes())
            if (auto id = items::identify(path))
                seen.push_back(GrowthSeen{path, id->device, id->inode, std::string(items::kindText(id->kind)), start,
                                          items::birthText(id->birth)});
        finding.seen = std::move(seen);
    }
    result.leaves = std::move(findings);

    // The file is written on every run; a failure to write changes nothing in the result.
    (void)writeBaselines(baselinesPath, std::move(baselines), before);
    result.seconds = now() - start;
    return result;
}

}  // namespace GrowthDrill

}  // namespace tolvar
