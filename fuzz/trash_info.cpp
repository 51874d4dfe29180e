// The ".trashinfo" files of a Trash folder: other programs write them too.
#include "FuzzCheck.hpp"
#include "platform/FreedesktopTrash.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    if (auto date = FreedesktopTrash::dateIn(text)) {
        fuzz::check(date->find('\n') == std::string::npos, "a date is one line");
        // Key and value are searched for as one string, so a date altered in reading or taken from
        // another key fails.
        fuzz::check(text.find("DeletionDate=" + *date) != std::string_view::npos, "a date lies inside the text");
    }
    // The same bytes now serve as an item's path instead of a file's content.
    auto placed = FreedesktopTrash::placeOf(text, "/home/u/.local/share/Trash", 1000);
    if (placed) fuzz::check(text.starts_with(placed->folder + "/files/"), "an item lies directly in its Trash's files");
    return 0;
}
