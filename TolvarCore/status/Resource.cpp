/*
 * Turns each resource into its id, title and explanation, and turns an id back into the resource.
 * The lookup compares against the same ids that are handed out, so the two directions cannot drift
 * apart.
 */
#include "status/Resource.hpp"

namespace tolvar {

std::string_view id(Resource r) {
    switch (r) {
        case Resource::cpu: return "cpu";
        case Resource::memory: return "memory";
        case Resource::swap: return "swap";
        case Resource::disk: return "disk";
        case Resource::heat: return "heat";
    }
    // Reached only by a value outside the five enumerators, such as one cast from a number. With
    // no default case, a compiler can warn when a new resource lacks its text.
    return "";
}

std::string_view title(Resource r) {
    switch (r) {
        case Resource::cpu: return "CPU";
        case Resource::memory: return "Memory";
        case Resource::swap: return "Swap";
        case Resource::disk: return "Disk";
        case Resource::heat: return "Heat";
    }
    return "";
}

std::string_view meaning(Resource r) {
    switch (r) {
        case Resource::cpu:
            return "How busy the processors are. Program figures are per core, so one program can show more than 100% "
                   "on a computer with 12 cores.";
        case Resource::memory:
            return "Memory in use by programs, the system and compressed memory. Pressure matters more than the "
                   "percentage: Normal means there's room.";
        case Resource::swap:
            return "Memory written to disk because the computer ran short. A little is normal; quickly growing swap is "
                   "what makes the computer stall.";
        case Resource::disk:
            return "Free space on the startup disk. The system needs about 20 GB free to update and to swap without "
                   "slowing down.";
        case Resource::heat:
            return "How hot the computer is, as the system reports it. When it's hot, the system slows the processors "
                   "down to cool them.";
    }
    return "";
}

std::optional<Resource> resource(std::string_view rawValue) {
    // Only resources listed in resourceAllCases can be found, so a new one must be added there
    // too. The match is exact: "cpu" is found, "CPU" is not.
    for (Resource r : resourceAllCases)
        if (id(r) == rawValue) return r;
    return std::nullopt;
}

}  // namespace tolvar
