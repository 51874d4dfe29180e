/*
 * Converts a Program to and from JSON through its one field list and hashes the same six fields
 * that its equality compares, so equal values get equal hashes.
 */
#include "sampling/Program.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const Program& p) { writeFields(j, p); }
void from_json(const json& j, Program& p) { readFields(j, p); }

std::size_t hashValue(const Program& p) {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int32_t>{}(p.pid));
    mix(std::hash<std::string>{}(p.name));
    // Equal numbers hash alike (0.0 and -0.0 compare equal).
    mix(std::hash<double>{}(p.gb == 0 ? 0.0 : p.gb));
    mix(std::hash<double>{}(p.cpuPercent == 0 ? 0.0 : p.cpuPercent));
    // Mixing in presence first keeps an absent startedBy apart from an empty one.
    mix(p.startedBy ? 1 : 0);
    if (p.startedBy) mix(std::hash<std::string>{}(*p.startedBy));
    mix(std::hash<bool>{}(p.isApp));
    return h;
}

}  // namespace tolvar
