#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

struct SystemSample;
struct Config;

// How close the machine is to running out of memory and freezing. Ordered by its value;
// the status record writes it as that number (0, 1 or 2).
enum class FreezeRisk : int { none = 0, early = 1, high = 2 };

// "Fine", "Memory filling up", "Close to freezing".
std::string_view label(FreezeRisk risk);

// The risk with that value; nothing for any other number.
std::optional<FreezeRisk> freezeRiskFromValue(long long value);

// Written as its number; any number other than 0, 1 or 2 (or a non-number) is unreadable.
void to_json(nlohmann::json& j, const FreezeRisk& risk);
void from_json(const nlohmann::json& j, FreezeRisk& risk);

// The risk of one reading; swapGrowthGB is the growth of the two-minute swap trend.
FreezeRisk freezeRisk(const SystemSample& sample, double swapGrowthGB, const Config& config);

// The cause of the risk in words, for the freeze warning.
std::string freezeCause(const SystemSample& sample, double swapGrowthGB, const Config& config);

}  // namespace tolvar
