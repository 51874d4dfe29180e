/*
 * Turns a drill's findings into one English sentence for a caller to append. growthLeavesText
 * drops a missing or stale result, takes the first leaves that worthNaming accepts, up to
 * namedAtMost, and has leafPhrase word each one. The closing count and sum run over the whole list
 * of leaves, so they can cover findings the sentence does not name.
 */
#include "drill/GrowthLeavesText.hpp"

#include <cmath>
#include <vector>

#include "foundation/Rounding.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

namespace {

constexpr std::size_t namedAtMost = 3;

// Older versions also qualify by gb, so 5 GB of them is named even when none of it is recent
// growth. A protected folder passes whatever its figures, because it can't be measured.
bool worthNaming(const GrowthLeaf& leaf) {
    using Kind = GrowthLeaf::Kind;
    return leaf.kind == Kind::protected_ || leaf.growthGB() >= 1 || (leaf.kind == Kind::olderVersions && leaf.gb >= 1);
}

}  // namespace

std::string leafPhrase(const GrowthLeaf& leaf) {
    const std::string head = leaf.app ? *leaf.app + ": " : std::string();
    const auto& verdict = leaf.verdict;
    switch (leaf.kind) {
        case GrowthLeaf::Kind::olderVersions: return head + leaf.name + ", " + gbWords(leaf.gb) + " that can go";
        case GrowthLeaf::Kind::protected_: {
            std::string phrase =
                head + leaf.name + " also changed, in a folder the system protects (Tolvar can't measure it)";
            if (verdict.advice) phrase += ". " + *verdict.advice;
            return phrase;
        }
        case GrowthLeaf::Kind::grew:
        case GrowthLeaf::Kind::copies: break;
    }
    std::vector<std::string> details;
    // Net growth that is unknown or under 0.5 GB gives way to the amount written, so a leaf that
    // rewrote a lot in place doesn't read as hardly changed.
    if (leaf.grewGB && *leaf.grewGB >= 0.5)
        details.push_back(std::string("+").append(gbWords(*leaf.grewGB)));  // (GCC 12 warns wrongly on "+" + text)
    else
        details.push_back(gbWords(leaf.newGB) + " written");
    // The writer is named only when no app heads the phrase.
    if (!leaf.app && leaf.writer) details.push_back("written by " + *leaf.writer);
    switch (verdict.level) {
        case GrowthVerdict::Level::keep: details.push_back("in use: " + verdict.why); break;
        case GrowthVerdict::Level::unknown: details.emplace_back("unknown: check it yourself"); break;
        case GrowthVerdict::Level::yours:
            details.push_back(verdict.why);
            if (verdict.advice) details.push_back(*verdict.advice);
            break;
        default: details.push_back(verdict.why); break;
    }
    return head + leaf.name + " (" + joined(details, "; ") + ")";
}

std::string growthLeavesText(const std::optional<DrillResult>& result, Date now) {
    if (!result || now - result->at > growthTextMaxAge) return {};
    std::vector<std::string> phrases;
    for (const auto& leaf : result->leaves) {
        if (phrases.size() == namedAtMost) break;
        if (worthNaming(leaf)) phrases.push_back(leafPhrase(leaf));
    }
    if (phrases.empty()) return {};
    // The age limit above runs from `at`, but the span told here runs from `since`. 6,000 seconds
    // is 1.67 hours and reads "2 hours"; 4,000 seconds rounds to 1 and reads "In the last hour".
    const double hours = roundAway((now - result->since) / 3600);
    const std::string hoursText = hours >= 2 ? format("%.0f hours", hours) : "hour";
    int clearable = 0;
    double frees = 0;
    for (const auto& leaf : result->leaves) {
        if (!leaf.canDelete()) continue;
        ++clearable;
        frees += leaf.freesGB();
    }
    std::string text = " In the last " + hoursText + ": " + joined(phrases, "; ") + ".";
    if (clearable > 0) {
        text += " Tolvar can clear ";
        text += clearable == 1 ? std::string("it") : std::to_string(clearable) + " of these";
        text += " (about " + gbWords(frees) + ").";
    }
    return text;
}

}  // namespace tolvar
