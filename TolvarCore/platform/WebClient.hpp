#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// The HTTP client for addresses that leave this machine (libcurl, loaded on the first request, so a
// process that never asks such an address carries none of it). One GET per call on its own
// handle: http and https only (redirects too, at most maxRedirects), no cookies, nothing kept on
// disk, no signals, one time limit for the whole exchange. Only the status is wanted: the body is
// never read. Blocks the calling thread, so callers keep it off the helper's own queue.
struct WebClient {
    static constexpr long maxRedirects = 10;

    // What one request came to: the status of the last response, or none; and when the request
    // could not leave this computer at all (no name look-up, no route to the network, no HTTP
    // library), why, in words ("the name docs.example.com didn't look up"). Such a failure says
    // nothing of the address asked.
    struct Reply {
        std::optional<int> status;
        std::optional<std::string> notAsked;

        Reply(std::optional<int> status = std::nullopt, std::optional<std::string> notAsked = std::nullopt)
            : status(status), notAsked(std::move(notAsked)) {}
        Reply(std::nullopt_t) {}
        Reply(int status) : status(status) {}
        bool operator==(const Reply&) const = default;
    };
    static Reply ask(const std::string& url, double timeout, std::string_view userAgent);

    // The status of the last response; none when no HTTP response came (refused, time-out, name
    // look-up failed, a scheme other than http or https, a redirect to one).
    static std::optional<int> status(const std::string& url, double timeout, std::string_view userAgent);

    // Opened by this name on the first request; a machine without it answers no request.
    static constexpr const char* libraryName = "libcurl.so.4";
};

}  // namespace tolvar
