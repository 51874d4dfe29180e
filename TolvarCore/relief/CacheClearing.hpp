#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

struct Config;

// A clean that freed less than this (GB) counts as having freed nothing.
inline constexpr double clearedNothingGB = 0.5;

// Cache-folder keys (fragments of a path) and the programs using each, in the table's order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& cacheUsers();

// The running program that uses the cache at this path, so it is left alone; absent when none.
// Keys match case-sensitively.
std::optional<std::string> cacheInUse(std::string_view path, const std::set<std::string>& running);

// Whether to clear rebuildable caches now, given the free space, the last clean (when, how much
// it freed, how much was free then) and the configuration.
bool shouldClearCaches(double freeGB, std::optional<Date> lastClean, Date now, const Config& config,
                       std::optional<double> lastFreedGB, std::optional<double> freeAtLastGB);

// The same rule for Docker's build cache, only while docker.clearWhenDiskLow is on, with 20 GB as
// the threshold when care.cleanCachesBelowGB is 0 or less.
bool shouldClearDocker(double freeGB, std::optional<Date> lastClear, Date now, const Config& config,
                       std::optional<double> lastFreedGB, std::optional<double> freeAtLastGB);

}  // namespace tolvar
