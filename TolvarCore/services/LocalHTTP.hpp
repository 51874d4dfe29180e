#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// A minimal HTTP/1.1 client for programs on this machine only: plain TCP to the numeric
// loopback addresses, no name look-up, no TLS, no proxy, so asking a local program is never an
// outside contact. One connection per exchange with "Connection: close"; every wait of a call
// (connecting, sending, receiving, redirects) ends at one deadline. No state, no threads: the
// calls block the calling thread, so callers keep them off the helper's own queue.
struct LocalHTTP {
    // Redirects that `status` follows.
    static constexpr int maxRedirects = 3;

    // Bounds on what a peer can make us hold: `request` collects at most bodyLimit bytes
    // through a bodyBuffer-sized buffer; `status` reads only the head, at most headLimit bytes.
    static constexpr std::size_t bodyLimit = 1'048'576;
    static constexpr std::size_t bodyBuffer = 16'384;
    static constexpr std::size_t headLimit = 16'384;
    static constexpr std::size_t headBuffer = 4'096;

    // Where and what to ask.
    struct Target {
        std::vector<std::string> hosts;  // numeric loopback addresses, tried in order
        std::string hostHeader;
        std::uint16_t port = 80;
        std::string path = "/";  // percent-encoded path, "?" and query when the address has one
        bool operator==(const Target&) const = default;
    };

    struct Response {
        int status = 0;
        std::string body;  // a chunked body decoded
        bool operator==(const Response&) const = default;
    };

    // The target of an "http" address (scheme in any case) on "localhost", "127.0.0.1", "::1"
    // or "[::1]" with a port from 1 to 65535 (80 when none is named); none for anything else,
    // "https" and other loopback addresses such as 127.0.0.2 included.
    static std::optional<Target> parse(std::string_view address);

    // One exchange: the first address that accepts gets the request; the reply is read until the
    // peer closes, the deadline or bodyLimit. No result when nothing connects, sending fails, or
    // no valid head arrived. Redirects are not followed. With a body (even an empty one) the
    // request says it is JSON.
    static std::optional<Response> request(const Target& target, std::string_view method,
                                           const std::optional<std::string>& body, double timeout,
                                           std::string_view userAgent);

    // The status of a GET after at most maxRedirects redirects, reading only the head; none when
    // no answer came, the status line is not valid, or a fourth redirect in a row came.
    static std::optional<int> status(const Target& target, double timeout, std::string_view userAgent);

    // ---- the steps on bytes, without a socket ----------------------------------------------

    // The exact request bytes.
    static std::string requestBytes(const Target& target, std::string_view method,
                                    const std::optional<std::string>& body, std::string_view userAgent);
    // The status of the status line that begins the bytes: "HTTP/…" and a code from 100 to 599.
    static std::optional<int> statusCode(std::string_view bytes);
    // The value of the first header of that name (given in lower case) within the head.
    static std::optional<std::string> header(std::string_view bytes, std::string_view lowerName);
    // Status and body of collected reply bytes; none without a complete head or a valid status.
    static std::optional<Response> readResponse(std::string_view bytes);
    // A chunked body decoded as far as it is whole; a chunk cut short gives the part present.
    static std::string decodeChunked(std::string_view body);
    // The target a redirect's location leads to from the current one; none when it leaves
    // loopback HTTP, is empty, or (on the same server) holds a space or control character.
    static std::optional<Target> resolve(std::string_view location, const Target& current);
};

}  // namespace tolvar
