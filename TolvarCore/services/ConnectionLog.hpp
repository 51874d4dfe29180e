#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// The account of every contact with another computer, one row per host and reason.
class ConnectionLog {
public:
    // The lower-cased host when the address leaves this machine; none for loopback HTTP
    // addresses, texts that are not URLs, URLs without a host, and the loopback names
    // "localhost", "127.0.0.1", "::1", "[::1]". No side effect.
    static std::optional<std::string> host(std::string_view url);
};

}  // namespace tolvar
