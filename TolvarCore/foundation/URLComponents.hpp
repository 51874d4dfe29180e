#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// The parts of a URL or relative reference split by the generic syntax (RFC 3986). Parts keep
// their percent-encoding; an IP literal host keeps its brackets.
struct URLComponents {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // present when the text has an authority ("//"); may be empty
    std::optional<int> port;          // present when digits follow the host's ":"
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // No result when the text breaks the syntax: a character outside the URL set (spaces,
    // controls, non-ASCII), a bad percent escape, a port that is not digits, a bad IP literal.
    static std::optional<URLComponents> parse(std::string_view text);

    // The lower-cased host when the address leaves this machine; none for texts that are not
    // URLs, URLs without a host, and the loopback names "localhost", "127.0.0.1", "::1", "[::1]".
    static std::optional<std::string> outsideHost(std::string_view url);

    bool operator==(const URLComponents&) const = default;
};

}  // namespace tolvar
