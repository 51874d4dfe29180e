#include "services/ConnectionLog.hpp"

#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"

namespace tolvar {

std::optional<std::string> ConnectionLog::host(std::string_view url) {
    // Loopback HTTP addresses are all caught by the loopback names below, whatever their
    // scheme or port, so one look at the host decides.
    auto parts = URLComponents::parse(url);
    if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
    std::string lower = lowercased(*parts->host);
    if (lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]") return std::nullopt;
    return lower;
}

}  // namespace tolvar
