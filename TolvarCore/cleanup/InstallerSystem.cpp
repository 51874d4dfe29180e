#include <map>
#include <mutex>

#include "cleanup/Installers.hpp"
#include "foundation/Files.hpp"
#include "foundation/Runners.hpp"
#include "platform/FileDates.hpp"
#include "platform/LoopDevices.hpp"
#include "platform/ProcFS.hpp"
#include "platform/ProgramLocator.hpp"

namespace tolvar::Installers {

namespace {

// The answers read here are short lists; more than this is not a list these programs give.
constexpr std::size_t answerLimit = 4u << 20;
constexpr double queryLimit = 15;

std::vector<MountedImage> loopImages(const std::string& sysBlock, const std::string& mountinfo) {
    auto table = procfs::readText(mountinfo);
    std::vector<MountedImage> images;
    for (auto& device : loops::list(sysBlock, table ? mounts::parseMountinfo(*table) : std::vector<mounts::Mount>{})) {
        MountedImage image{std::move(device.backingFile), std::move(device.device), {}};
        for (auto& mount : device.mounts) image.mounts.push_back({std::move(mount.point), std::move(mount.device)});
        images.push_back(std::move(image));
    }
    return images;
}

std::map<std::string, std::string> dpkgPackages(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    auto program = ProgramLocator::locate("dpkg-query", {"/usr/bin/dpkg-query"});
    if (!program) return {};
    std::vector<std::string> arguments{"--show", "--showformat=${Package}\\t${db:Status-Status}\\t${Version}\\n", "--"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    auto result = runBounded(*program, arguments, queryLimit, answerLimit);
    // dpkg-query ends with 1 when some of the names are not known; the others are still listed.
    if (!result || (result->status != 0 && result->status != 1)) return {};
    return installedPackages(result->out);
}

// dpkg's own order of versions (epochs, tildes and all), asked once per pair for the process.
bool dpkgNotOlder(const std::string& installed, const std::string& inside) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, bool> known;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (auto it = known.find({installed, inside}); it != known.end()) return it->second;
    }
    auto program = ProgramLocator::locate("dpkg", {"/usr/bin/dpkg"});
    if (!program) return false;
    auto result = runBounded(*program, {"--compare-versions", installed, "ge", inside}, queryLimit, 4096);
    // Exit 0 is "yes", 1 is "no"; anything else is no answer and is not remembered.
    if (!result || (result->status != 0 && result->status != 1)) return false;
    bool answer = result->status == 0;
    std::lock_guard<std::mutex> hold(lock);
    if (known.size() > 4096) known.clear();
    known[{installed, inside}] = answer;
    return answer;
}

std::vector<InstalledApp> flatpakList() {
    auto program = ProgramLocator::locate("flatpak", {"/usr/bin/flatpak"});
    if (!program) return {};
    auto result = runBounded(*program, {"list", "--app", "--columns=application,name"}, queryLimit, answerLimit);
    if (!result || result->status != 0) return {};
    return flatpakApps(result->out);
}

// The access time stands for the person's last use, where the file system keeps one.
std::optional<Date> accessTime(const std::string& path) {
    auto dates = fileDates(path);
    if (!dates || !dates->accessed || !keepsAccessTimes(path)) return std::nullopt;
    return Date{*dates->accessed};
}

}  // namespace

System System::live(const std::string& sysBlock, const std::string& mountinfo) {
    System s;
    s.mountedImages = [sysBlock, mountinfo] { return loopImages(sysBlock, mountinfo); };
    s.packages = dpkgPackages;
    s.lastUsed = accessTime;
    s.debianNotOlder = dpkgNotOlder;
    s.flatpaks = flatpakList;
    return s;
}

System System::none() {
    System s;
    s.mountedImages = [] { return std::vector<MountedImage>{}; };
    s.packages = [](const std::vector<std::string>&) { return std::map<std::string, std::string>{}; };
    s.lastUsed = [](const std::string&) { return std::optional<Date>{}; };
    s.debianNotOlder = [](const std::string&, const std::string&) { return false; };
    s.flatpaks = [] { return std::vector<InstalledApp>{}; };
    return s;
}

}  // namespace tolvar::Installers
