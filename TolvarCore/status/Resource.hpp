#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace tolvar {

// One resource of the computer the advisor speaks about. The raw value is the text id.
enum class Resource { cpu, memory, swap, disk, heat };

inline constexpr std::array<Resource, 5> resourceAllCases{Resource::cpu, Resource::memory, Resource::swap,
                                                          Resource::disk, Resource::heat};

// "cpu", "memory", "swap", "disk", "heat".
std::string_view id(Resource r);
std::string_view title(Resource r);
// What the figure means, in a sentence or two.
std::string_view meaning(Resource r);
// Exactly the five ids (lower case); nothing for any other text.
std::optional<Resource> resource(std::string_view rawValue);

}  // namespace tolvar
