// DBUS_SESSION_BUS_ADDRESS: whoever starts the helper chooses it, also for a binary with a file
// capability.
#include "FuzzCheck.hpp"
#include "platform/SessionBusAddress.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view given = fuzz::text(data, size);
    const std::string kept = localBusAddress(given);
    // Only local sockets, each an entry of what was given, and nothing to start a program with.
    std::string_view rest = kept;
    while (!rest.empty()) {
        auto end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        fuzz::check(entry.starts_with("unix:"), "every entry kept is a local socket");
        fuzz::check(given.find(entry) != std::string_view::npos, "every entry kept was given");
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        fuzz::check(end == std::string_view::npos || !rest.empty(), "no empty entry at the end");
    }
    fuzz::check(kept.size() <= given.size(), "nothing is added");
    fuzz::check(localBusAddress(kept) == kept, "what is kept is kept again");
    // An escaped path holds only the bytes an address value may hold as they are.
    for (char c : busAddressEscape(given)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '/' || c == '.' || c == '%';
        fuzz::check(plain, "an escaped path holds no byte that an address reads otherwise");
    }
    return 0;
}
