#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drill/GrowthLeaf.hpp"

namespace tolvar {

struct DiskRule;

// Copies of one thing and older versions next to a newer one: how the drill folds them into
// single findings, and how a rule's keep clause spares the newest of them.
namespace GrowthDrill {

// The name without a trailing random-looking tag (a ".", "_" or "-" and five or more letters or
// digits holding a digit, or both cases).
std::string stem(std::string_view name);
// The path with every component replaced by its stem: equal keys are copies of one thing.
std::string copyKey(std::string_view path);

struct Version {
    std::string templateName;           // the name with its dotted number as "#" and "(…)" as "()"
    std::vector<std::int64_t> numbers;  // compared element by element; the shorter list is older
    bool operator==(const Version&) const = default;
};
// The version in a name, or none when it holds no dotted number.
std::optional<Version> version(std::string_view name);

// The findings with every group of grown copies of one thing replaced by one copies finding;
// groups follow the first appearance of their first member.
std::vector<GrowthLeaf> groupCopies(const std::vector<GrowthLeaf>& findings, const std::string& home);

// New findings for older versions of something beside a grown folder's newest version.
std::vector<GrowthLeaf> olderVersions(const std::vector<GrowthLeaf>& findings, const std::string& home);

// Whether the matched rule's keep clause spares this finding: the newest copy or the newest
// version in the folder the rule matched.
bool isKept(const GrowthLeaf& finding, const DiskRule& rule, const std::string& matchedFolder);

}  // namespace GrowthDrill

}  // namespace tolvar
