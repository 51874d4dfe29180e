// Archive listings tar writes with escaped names: the names come from whoever named the files.
#include <algorithm>

#include "FuzzCheck.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto listing = fuzz::text(data, size);
    auto members = Sessions::listedMembers(listing);
    fuzz::check(members.size() <= static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1,
                "at most one item per line");
    for (const auto& m : members) {
        fuzz::check(!m.name.empty() && m.name != ".", "no item without a name");
        fuzz::check(!m.name.starts_with("./"), "names are relative without \"./\"");
        fuzz::check(m.name.size() <= size, "a name is never longer than its escaped form");
    }
    // Without escapes the names are the lines themselves.
    if (listing.find('\\') == std::string_view::npos && listing.find("./") == std::string_view::npos &&
        listing.find("/\n") == std::string_view::npos && !listing.ends_with("/"))
        for (const auto& m : members)
            fuzz::check(listing.find(m.name) != std::string_view::npos, "a plain line reads as itself");
    return 0;
}
