#include "desktop/DesktopOpen.hpp"

#include "foundation/Runners.hpp"
#include "platform/ProgramLocator.hpp"
#include "platform/dispatch/UtilityPool.hpp"

namespace tolvar {

namespace {
// xdg-open hands the path to the application and returns; one that lingers is not waited for long.
constexpr double openTimeout = 30;
}  // namespace

std::string openFailure(const std::string& path, int status) {
    std::string why;
    switch (status) {
        case -1: why = "xdg-open is not installed"; break;
        case 2: why = "it is not there"; break;
        case 3: why = "no application on this computer opens it"; break;
        default: why = "xdg-open failed (exit status " + std::to_string(status) + ")"; break;
    }
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    return "Couldn't open " + name + ": " + why + ". It is at " + path;
}

void openInDesktop(const std::string& path, std::function<void(const std::string& text)> failed) {
    auto program = ProgramLocator::locate("xdg-open");
    if (!program) {
        if (failed) failed(openFailure(path, -1));
        return;
    }
    UtilityPool::shared().async([program = *program, path, failed = std::move(failed)] {
        // Ended at the time limit, the application may still be coming up: no failure to tell.
        auto result = runTool(program, {path}, std::nullopt, openTimeout);
        if (result && result->status != 0 && failed) failed(openFailure(path, result->status));
    });
}

}  // namespace tolvar
