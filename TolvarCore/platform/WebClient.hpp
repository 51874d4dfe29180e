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

    // The status of the last response; none when no HTTP response came (refused, time-out, name
    // look-up failed, a scheme other than http or https, a redirect to one).
    static std::optional<int> status(const std::string& url, double timeout, std::string_view userAgent);

    // Opened by this name on the first request; a machine without it answers no request.
    static constexpr const char* libraryName = "libcurl.so.4";
};

}  // namespace tolvar
