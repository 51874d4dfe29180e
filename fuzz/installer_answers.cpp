// What dpkg-deb, dpkg-query, flatpak and the kernel's loop devices answer about installers.
#include "FuzzCheck.hpp"
#include "cleanup/Installers.hpp"
#include "platform/LoopDevices.hpp"

using namespace tolvar;

// Passes one input to the readers of four different tools' answers and checks that the names,
// versions and paths they return keep their promised form. The readers run independently, so text
// that one rejects still reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    if (auto app = Installers::debianFields(text)) {
        fuzz::check(!app->name.empty() && app->name.find('/') == std::string::npos, "a package name is a plain name");
        // A package named foo must carry the identifier deb:foo.
        fuzz::check(app->bundleID == "deb:" + app->name, "the identifier is the package name");
        // A missing version is accepted; one that is present must hold text.
        fuzz::check(!app->version || !app->version->empty(), "a version is never empty");
    }
    for (const auto& [name, version] : Installers::installedPackages(text)) {
        fuzz::check(!name.empty() && name.find('/') == std::string::npos, "a package name is a plain name");
        // The bound is strict because the name, already known to be non-empty, takes up part of
        // the same text.
        fuzz::check(!version.empty() && version.size() < size, "a version lies inside the text");
    }
    for (const auto& app : Installers::flatpakApps(text)) {
        fuzz::check(!app.name.empty() && app.path.starts_with("flatpak:"), "a Flatpak app has a name and an id");
        fuzz::check(app.name.size() <= size, "a name lies inside the text");
    }
    fuzz::check(loops::backingFileText(text).find('\n') == std::string::npos, "a backing file is one line");
    (void)Installers::normalize(text);
    return 0;
}
