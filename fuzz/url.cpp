// URLs from the configuration and from services' settings.
#include "FuzzCheck.hpp"
#include "foundation/URLComponents.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto url = URLComponents::parse(fuzz::text(data, size));
    if (!url) return 0;
    fuzz::check(!url->port || *url->port >= 0, "a port is not negative");
    // With a host the right side is not looked at; without one, a single user, password or port
    // left set fails the check.
    fuzz::check(url->host || (!url->user && !url->password && !url->port), "user, password and port need a host");
    return 0;
}
