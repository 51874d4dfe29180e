#include "desktop/DesktopOpen.hpp"

#include "foundation/Runners.hpp"
#include "platform/ProgramLocator.hpp"
#include "platform/dispatch/UtilityPool.hpp"

namespace tolvar {

namespace {
// xdg-open hands the path to the application and returns; one that lingers is not waited for long.
constexpr double openTimeout = 30;
}  // namespace

bool openInDesktop(const std::string& path) {
    auto program = ProgramLocator::locate("xdg-open");
    if (!program) return false;
    UtilityPool::shared().async(
        [program = *program, path] { (void)runTool(program, {path}, std::nullopt, openTimeout); });
    return true;
}

}  // namespace tolvar
