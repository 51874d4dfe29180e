#pragma once
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"

namespace tolvar {

// One well-known folder where developer tools keep a lot of data, as measured.
struct DiskSpot {
    enum class Kind {
        rebuildable,
        deviceSupport,
        simulators,
        models,
        archives,
        browsers,
        packages,
        appData,
        oldBuilds
    };

    std::string name;
    std::string path;  // as written in the table, with its leading "~"
    Kind kind = Kind::rebuildable;
    double gb = 0;
    std::optional<double> privateGB;
    std::optional<Date> lastUsed;
    std::optional<double> oldGB;                     // oldBuilds: GB in entries untouched for oldBuildDays
    std::optional<std::vector<std::string>> broken;  // models: downloads with missing files

    double freesGB() const { return privateGB.value_or(gb); }
    bool operator==(const DiskSpot&) const = default;
};

TOLVAR_ENUM_DECL(DiskSpot::Kind);

namespace DiskSpots {

struct Row {
    const char* name;
    const char* path;
    DiskSpot::Kind kind;
};

inline constexpr double oldBuildDays = 7;

// The table, in measuring order.
const std::vector<Row>& standard();
// How the spot's own tool trims it; the path compared exactly as written in the table.
std::string trimCommand(const std::string& path);
// Measures every spot that exists now (side by side), largest first; spots under 0.05 GB are
// left out unless they list broken downloads.
std::vector<DiskSpot> measure(Date now = Date::now());

}  // namespace DiskSpots
}  // namespace tolvar
