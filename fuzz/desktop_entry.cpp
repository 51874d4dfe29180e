// Desktop entries are files any program may install in the user's "applications" folders.
#include "FuzzCheck.hpp"
#include "sampling/DesktopApps.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entry = DesktopEntry::parse(fuzz::text(data, size));
    if (!entry) return 0;
    fuzz::check(!entry->exec.empty(), "an app's entry names a program");
    fuzz::check(entry->name.find('\n') == std::string::npos, "a name is one line");
    return 0;
}
