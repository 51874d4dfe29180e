/*
 * Moves installer files to the trash and ejects mounted disk images, checking the present state
 * before acting on an earlier report. Both functions take their view of mounted images from the
 * System callbacks and return just what succeeded, so a caller learns of a refusal by an item's
 * absence. trash leaves mounted images alone; eject unmounts them but does not remove the image
 * file.
 */
#include <algorithm>
#include <set>

#include "cleanup/Installers.hpp"
#include "foundation/Runners.hpp"
#include "platform/FileDates.hpp"
#include "platform/Folders.hpp"
#include "platform/ProgramLocator.hpp"
#include "platform/Trash.hpp"

namespace tolvar::Installers {

namespace {

// A path that cannot be resolved is used as it stands, so it can still match by its text.
std::string resolved(const std::string& path) { return folders::realPath(path).value_or(path); }

constexpr double ejectLimit = 30;

// True needs a run that gave a result and exit status 0. The no-interaction flag keeps udisks from
// asking for a password, so a device needing one fails instead of waiting.
bool udisks(const std::string& program, const std::string& verb, const std::string& device) {
    auto result = runBounded(program, {verb, "--block-device", device, "--no-user-interaction"}, ejectLimit, 64 * 1024);
    return result && result->status == 0;
}

}  // namespace

std::vector<std::pair<Installer, std::string>> trash(const std::vector<Installer>& installers, const System& system,
                                                     Trash& bin, Date now) {
    std::vector<std::pair<Installer, std::string>> moved;
    if (installers.empty()) return moved;
    // Both sides are resolved before comparison, so an image mounted through a link is still
    // recognised as this file.
    std::set<std::string> mountedSet;
    if (system.mountedImages)
        for (const auto& image : system.mountedImages()) mountedSet.insert(resolved(image.image));
    for (const auto& installer : installers) {
        if (installer.mounted) continue;
        // The file is examined afresh, and a missing or non-regular one is passed over. The
        // recorded size may be the allocated size or the length: for a file of 1,000 bytes
        // occupying 4,096, either number passes.
        auto dates = fileDates(installer.path);
        if (!dates || !dates->regular) continue;
        // Changed since the look: neither of its sizes is the one seen then.
        if (dates->allocated.value_or(dates->length) != installer.bytes && dates->length != installer.bytes) continue;
        if (mountedSet.count(resolved(installer.path))) continue;
        // A file used within the quiet period stays. When no last use is known, this test does not
        // hold it back.
        if (system.lastUsed) {
            auto used = system.lastUsed(installer.path);
            if (used && now.seconds < used->seconds + quietSeconds) continue;
        }
        TrashedItem placed;
        if (!bin.moveToTrash(installer.path, &placed)) continue;
        moved.emplace_back(installer, placed.path.empty() ? installer.path : placed.path);
    }
    return moved;
}

std::vector<MountedInstaller> eject(const std::vector<MountedInstaller>& mounted, const System& system) {
    std::vector<MountedInstaller> ejected;
    if (mounted.empty() || !system.mountedImages) return ejected;
    auto program = ProgramLocator::locate("udisksctl", {"/usr/bin/udisksctl"});
    if (!program) return ejected;
    // Looked at again right before acting: only what is still mounted from that image is touched.
    auto images = system.mountedImages();
    for (const auto& wanted : mounted) {
        // Several entries can share an image path, so the search goes on until one has the wanted
        // mount point.
        for (auto& image : images) {
            if (image.image != wanted.image) continue;
            auto mount = std::find_if(image.mounts.begin(), image.mounts.end(),
                                      [&](const MountedImage::Mount& m) { return m.point == wanted.mountPoint; });
            if (mount == image.mounts.end()) continue;
            // After a failed unmount the mount stays in the list, which also keeps the loop device
            // from being deleted later in this call.
            if (!udisks(*program, "unmount", mount->device)) break;
            ejected.push_back(wanted);
            // Keeps the local view current: with two mounts of one image both requested, the first
            // removal leaves one and the second empties the list.
            image.mounts.erase(mount);
            // The loop device goes once nothing of the image is mounted any more.
            if (image.mounts.empty()) (void)udisks(*program, "loop-delete", image.device);
            break;
        }
    }
    return ejected;
}

}  // namespace tolvar::Installers
