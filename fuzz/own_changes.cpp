// "own-changes.json" as found on disk: whatever another process or a damaged disk left there.
#include "FuzzCheck.hpp"
#include "foundation/OwnChanges.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto changes = OwnChanges::decoded(fuzz::text(data, size));
    if (!changes) return 0;
    fuzz::check(changes->entries.size() <= OwnChanges::maxEntries, "no more entries than the bound");
    // Noting a change keeps the bound and leaves one entry for the folder noted.
    OwnChanges noted = *changes;
    const FolderStamp before{"/w/a", 1, 2, 100, 5}, after{"/w/a", 1, 2, 200, 7};
    noted.note(before, after, Date::fromSeconds(1'800'000'000));
    fuzz::check(noted.entries.size() <= OwnChanges::maxEntries, "noting keeps the bound");
    std::size_t forFolder = 0;
    for (const auto& e : noted.entries) forFolder += e.after.path == "/w/a";
    fuzz::check(forFolder == 1, "one entry per folder");
    // What a save would write reads back as the same entries.
    auto bytes = changes->encoded();
    if (!bytes) return 0;  // a date the text form cannot hold
    auto again = OwnChanges::decoded(*bytes);
    fuzz::check(again && again->entries == changes->entries, "written entries read back the same");
    return 0;
}
