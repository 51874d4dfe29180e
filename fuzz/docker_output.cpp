// The container tool's outputs: state listing, container listing, sizes and the disk report.
#include <algorithm>
#include <cmath>

#include "FuzzCheck.hpp"
#include "services/AlsoRunning.hpp"
#include "services/Docker.hpp"

using namespace tolvar;

// Gives one input to several Docker text readers in turn, so bytes shaped for one also reach the
// others as malformed text. No reader's result feeds another, and a run that passes the checks
// returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto [running, stopped] = Docker::countStates(text);
    fuzz::check(running >= 0 && stopped >= 0, "counts are never negative");
    for (const auto& c : Docker::parseContainers(text)) fuzz::check(!c.id.empty(), "a container has an id");
    fuzz::check(std::isfinite(Docker::gigabytes(text)), "a size is finite");
    for (const auto& c : AlsoRunning::parseContainers(text)) {
        fuzz::check(!c.id.empty(), "a listed container has an id");
        // Equal neighbours count as sorted, so a port listed twice passes and only a descent
        // fails.
        fuzz::check(std::is_sorted(c.ports.begin(), c.ports.end()), "ports ascend");
        (void)c.shortName();
    }
    // One input supplies both arguments: 7 bytes give half = 3, so parseDisk gets the first 3
    // bytes and then the last 4.
    auto half = text.size() / 2;
    auto disk = Docker::parseDisk(text.substr(0, half), text.substr(half));
    fuzz::check(std::isfinite(disk.imagesGB) && std::isfinite(disk.buildCacheGB) && std::isfinite(disk.volumesGB) &&
                    std::isfinite(disk.containersGB),
                "disk figures are finite");
    return 0;
}
