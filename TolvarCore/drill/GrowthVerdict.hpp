#pragma once
#include <optional>
#include <string>
#include <vector>

#include "drill/DrillRequest.hpp"
#include "drill/GrowthLeaf.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// What the built-in judgement knows of a finding that no disk rule covers.
struct GrowthVerdict::Facts {
    std::string path;
    GrowthLeaf::Kind kind = GrowthLeaf::Kind::grew;
    std::string home;
    std::vector<std::string> roots;  // the home folder first, then the per-user temporary area
    std::optional<std::string> app;  // the owner app, when known
    bool running = false;            // that app runs now
    std::optional<int> copies;       // members of a copies finding, when known
    bool inProject = false;          // inside a git project
    std::optional<Date> lastRead;
    Date now;
};

// What a verdict from a matched disk rule needs of the finding.
struct GrowthVerdict::RuleFacts {
    GrowthLeaf::Kind kind = GrowthLeaf::Kind::grew;
    bool isKept = false;  // the rule's keep clause spares this finding
    std::string path;
    std::vector<std::string> deleting;  // what deleting would remove; empty: the path alone
    std::string home;
    std::vector<std::string> roots;
    std::optional<std::string> app;
    bool running = false;
};

namespace GrowthDrill {

// The app that owns a path: from a bundle-like piece (running apps first, then the system's own
// apps, then the piece's own words), from an app's folder in the caches or the app data, or from
// the known owner places; none when nothing names one.
std::optional<std::string> appName(const std::string& path, const std::string& home,
                                   const std::vector<DrillRequest::App>& running);

// The temporary areas where growth counts as temporary files or caches: the watched roots after
// the first, then this computer's own (/tmp, /var/tmp and $TMPDIR).
std::vector<std::string> temporaryRoots(const std::vector<std::string>& roots);

}  // namespace GrowthDrill

}  // namespace tolvar
