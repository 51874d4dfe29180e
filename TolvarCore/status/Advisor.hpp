#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/InstallerReport.hpp"
#include "disk/DiskExtras.hpp"
#include "disk/DiskReport.hpp"
#include "disk/DiskSpot.hpp"
#include "drill/DrillResult.hpp"
#include "foundation/Date.hpp"
#include "sampling/Program.hpp"
#include "status/Resource.hpp"
#include "status/Suggestion.hpp"

namespace tolvar {

struct Config;
struct Status;

// Turns a status record, the configuration and the latest disk measurements into cards of
// advice for one resource. Pure functions of their arguments: nothing reads files or the clock.
namespace Advisor {

// The button word of the slow-down action, also the start of a slow-down card's title.
inline constexpr const char* slowDownLabel = "Slow down";

// The cards for one resource. Only the disk uses the spots, build folders and extras; its cards
// are regrouped safe, careful, yours, then those without a safety, each group in joined order.
std::vector<Suggestion> suggestions(Resource resource, const Status& status, const Config& config,
                                    const std::vector<DiskSpot>& disk, const std::vector<BuildFolder>& builds,
                                    const DiskExtras& extras, Date now);

// Safe cards first, then careful, then yours, then those without a safety; each group keeps its order.
std::vector<Suggestion> regrouped(const std::vector<Suggestion>& cards);

// The note on a well-known process: its name exactly, or its name followed by a space and more.
std::optional<std::string> note(const Program& program);
// How much space removing something frees: the one wording for it.
std::string freesText(double takes, double frees, bool measured);
// "N min" below an hour (0 min included), "N.N h" from an hour on.
std::string durationWords(double seconds);

// Slowing busy programs, shutting down devices; in the heat form also the cooling cards.
std::vector<Suggestion> cpuAdvice(const Status& status, const Config& config, bool heat);
// Quitting big programs, shutting down idle devices; in the swap form also how swap goes down.
std::vector<Suggestion> memoryAdvice(const Status& status, const Config& config, bool swap);

// Caches, devices, what grew, known folders, checkpoints, build output, and the closing card.
std::vector<Suggestion> diskAdvice(const Status& status, const Config& config, const std::vector<DiskSpot>& spots,
                                   const std::vector<BuildFolder>& builds,
                                   const std::optional<std::vector<SimulatorDevice>>& simulators,
                                   const std::vector<DeviceSupportFolder>& deviceSupport, Date now);
// Old iPhone support folders, then unused simulators.
std::vector<Suggestion> deviceAdvice(const std::optional<std::vector<SimulatorDevice>>& simulators,
                                     const std::vector<DeviceSupportFolder>& deviceSupport, Date now);
// What the last growth drill found that may go, while the drill is at most two days old.
std::vector<Suggestion> growthAdvice(const std::optional<DrillResult>& drill, bool madeDeviceSupportCard, Date now);
// Clearing the builds of finished worktrees, then removing merged ones.
std::vector<Suggestion> worktreeAdvice(const std::optional<DiskReport>& report, Date now);
// Installers of installed programs to move to the Trash (exact, then by name), mounted images to eject.
std::vector<Suggestion> installerAdvice(const std::optional<InstallerReport>& report);
// A downloaded system update that holds space.
std::vector<Suggestion> updateAdvice(const Status& status);
// Which other worktrees are kept and why, for `kept` of them in all.
std::string keptWords(const std::vector<DiskReport::Kept>& rows, long long kept);

}  // namespace Advisor
}  // namespace tolvar
