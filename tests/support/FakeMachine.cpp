/*
 * Assembles the set of seams a helper is built from out of the fakes this machine holds. The fakes
 * are handed on as shared pointers, so what a test changes on the machine later is what the helper
 * reads.
 */
#include "FakeMachine.hpp"

#include <string>
#include <vector>

#include "disk/DiskWatcher.hpp"
#include "installers/InstallerWatcher.hpp"

namespace tolvar::test {

Helper::Seams FakeMachine::seams(const Helper::Clock& clock) {
    // A default watcher is kept in a local, not stored in the member, so a second call makes a new
    // one on its own clock.
    std::shared_ptr<InstallerWatcher> installerWatch = installers;
    if (!installerWatch) {
        InstallerWatcher::Setup setup;
        setup.system = Installers::System::none();
        setup.trash = trash;
        setup.downloads = folders / "Downloads";
        setup.appFolders = {folders / "Applications"};
        setup.clock = clock;
        installerWatch = InstallerWatcher::make(std::move(setup));
    }
    std::shared_ptr<DiskWatcher> diskWatch = disk;
    if (!diskWatch) {
        DiskWatcher::Setup setup;
        setup.clock = clock;
        // No roots and no running programs, so the default watcher is given nothing of the live
        // machine.
        setup.roots = std::vector<std::string>{};
        setup.running = [] { return std::vector<DrillRequest::App>{}; };
        diskWatch = DiskWatcher::make(std::move(setup));
    }
    return Helper::Seams{.clock = clock,
                         .control = control,
                         .system = system,
                         .processes = processes,
                         .services = nullptr,
                         .answers = answers,
                         .installers = std::move(installerWatch),
                         .disk = std::move(diskWatch)};
}

}  // namespace tolvar::test
