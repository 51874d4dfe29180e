/*
 * Speaks plain HTTP/1.1 to servers on this computer over loopback sockets. An address is first
 * parsed into a target, which succeeds for loopback names alone; the target then supplies the
 * addresses to connect to and the request text. One path sends a single request and returns the
 * status with the decoded body, the other follows redirects and needs only the status. Both work
 * under one deadline fixed at the start, and both read whatever arrived before judging it, so a
 * reply cut short can still count.
 */
#include "services/LocalHTTP.hpp"

#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"
#include "platform/LoopbackSocket.hpp"
#include "sampling/KnownTools.hpp"

namespace tolvar {

namespace {

constexpr std::string_view headEnd = "\r\n\r\n";

std::optional<std::size_t> findHeadEnd(std::string_view bytes) { return KnownTools::find(bytes, headEnd); }

// Reads a hexadecimal size; none for anything but 1 to 15 hex digits, so a hostile size line
// can neither overflow nor promise more than a reply could ever hold.
std::optional<std::size_t> readHex(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Each digit shifts the earlier ones up by four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
        value = value * 16 + static_cast<std::size_t>(digit);
    }
    return value;
}

// The first address of the target that accepts a connection.
std::optional<LoopbackSocket> connectAny(const LocalHTTP::Target& target, LoopbackSocket::Deadline deadline) {
    // The addresses share one deadline, so a slow first attempt leaves less time for the next.
    for (const auto& host : target.hosts)
        if (auto socket = LoopbackSocket::connect(host, target.port, deadline)) return socket;
    return std::nullopt;
}

// Reads until the peer closes, a read fails (the deadline included), `limit` bytes are held,
// or `enough` says so. What arrived is kept in every case.
template <class Enough>
std::string collect(LoopbackSocket& socket, std::size_t limit, std::size_t buffer, LoopbackSocket::Deadline deadline,
                    Enough enough) {
    std::string bytes;
    while (bytes.size() < limit) {
        // The last read is cut to the room left, so the result never grows past the limit.
        auto read = socket.receive(bytes, std::min(buffer, limit - bytes.size()), deadline);
        if (read != LoopbackSocket::Read::data || enough(bytes)) break;
    }
    return bytes;
}

// Other 3xx codes, such as 304, name no new place to ask and are final answers.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<LocalHTTP::Target> LocalHTTP::parse(std::string_view address) {
    auto parts = URLComponents::parse(address);
    // An https address is refused even for localhost, because these sockets carry no TLS.
    if (!parts || !parts->scheme || lowercased(*parts->scheme) != "http" || !parts->host) return std::nullopt;

    std::string host = lowercased(*parts->host);
    Target target;
    // A server may listen on only one of the two address families, so both are tried, IPv4 first.
    if (host == "localhost")
        target.hosts = {"127.0.0.1", "::1"};
    else if (host == "127.0.0.1")
        target.hosts = {"127.0.0.1"};
    else if (host == "::1" || host == "[::1]")
        target.hosts = {"::1"};
    else
        return std::nullopt;

    if (parts->port) {
        if (*parts->port < 1 || *parts->port > 65535) return std::nullopt;
        target.port = static_cast<std::uint16_t>(*parts->port);
    }

    target.path = parts->path.empty() ? "/" : parts->path;
    if (parts->query) target.path.append("?").append(*parts->query);

    // The Host value needs brackets around an IPv6 address to keep its colons apart from the
    // port's: host "::1" with port 8080 gives "[::1]:8080". The port is added only when the
    // address named one.
    target.hostHeader = host;
    if (host.find(':') != std::string::npos && !startsWith(host, "[")) target.hostHeader = "[" + host + "]";
    if (parts->port) target.hostHeader.append(":").append(std::to_string(target.port));
    return target;
}

std::string LocalHTTP::requestBytes(const Target& target, std::string_view method,
                                    const std::optional<std::string>& body, std::string_view userAgent) {
    std::string out;
    out.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
    out.append("Host: ").append(target.hostHeader).append("\r\n");
    out.append("User-Agent: ").append(userAgent).append("\r\n");
    out.append("Accept: */*\r\n");
    // The reader of a full reply stops when the peer closes, so a connection kept alive would hold
    // it until the deadline.
    out.append("Connection: close\r\n");
    // A present but empty body still sends its headers, with a length of 0; an absent one sends
    // neither.
    if (body) {
        out.append("Content-Type: application/json\r\n");
        out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
    }
    out.append("\r\n");
    if (body) out.append(*body);
    return out;
}

// Needs only the first line, so it also works on a reply whose head is incomplete. "HTTP/1.1 204
// No Content" splits at the spaces and gives 204.
std::optional<int> LocalHTTP::statusCode(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
    std::string text = decodeUTF8Lossy(line);
    auto pieces = piecesOf(text, ' ');
    if (pieces.size() < 2 || !startsWith(pieces[0], "HTTP/")) return std::nullopt;
    std::string_view code = pieces[1];
    // Nine digits at most keep the sum below within an int; the range check comes only afterwards.
    if (code.empty() || code.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 100 || value > 599) return std::nullopt;
    return value;
}

// Gives the first matching header's trimmed value. The name must be passed in lower case, since
// only the reply's side is lowered before comparing.
std::optional<std::string> LocalHTTP::header(std::string_view bytes, std::string_view lowerName) {
    // Only the head is looked at: a body never has to be decoded for it.
    if (auto end = findHeadEnd(bytes)) bytes = bytes.substr(0, *end + 2);
    std::string text = decodeUTF8Lossy(bytes);
    std::string_view rest = text;
    std::string prefix = std::string(lowerName) + ":";
    bool first = true;
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        // The first line is the status line, not a header.
        if (first) {
            first = false;
            continue;
        }
        if (line.empty()) return std::nullopt;
        // The colon is part of the prefix, so "location" matches neither "Location-Id:" nor
        // "Content-Location:".
        if (startsWith(lowercased(line.substr(0, prefix.size())), prefix)) return trimmed(line.substr(prefix.size()));
    }
    return std::nullopt;
}

// Joins the chunks' data, keeping what was read before a missing or malformed size line. In
// "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, the data starts at 3, and the next size line
// is at 3 + 4 + 2 = 9, where the 0 ends the loop.
std::string LocalHTTP::decodeChunked(std::string_view body) {
    std::string out;
    std::size_t position = 0;
    while (position < body.size()) {
        auto lineEnd = KnownTools::find(body.substr(position), "\r\n");
        if (!lineEnd) break;
        std::string sizeLine = decodeUTF8Lossy(body.substr(position, *lineEnd));
        auto pieces = piecesOf(sizeLine, ';');
        auto size = readHex(trimmed(pieces.empty() ? std::string_view{} : pieces.front()));
        if (!size || *size == 0) break;
        std::size_t start = position + *lineEnd + 2;
        // The reply ended inside this chunk: the part that arrived is kept.
        if (start + *size > body.size()) {
            out.append(body.substr(std::min(start, body.size())));
            break;
        }
        out.append(body.substr(start, *size));
        position = start + *size + 2;
    }
    return out;
}

// Requires the whole head, because without its end the body's start is unknown. The body's length
// isn't checked against any header.
std::optional<LocalHTTP::Response> LocalHTTP::readResponse(std::string_view bytes) {
    auto end = findHeadEnd(bytes);
    if (!end) return std::nullopt;
    auto code = statusCode(bytes);
    if (!code) return std::nullopt;
    std::string_view head = bytes.substr(0, *end + headEnd.size());
    std::string_view body = bytes.substr(*end + headEnd.size());
    auto encoding = header(head, "transfer-encoding");
    if (encoding && lowercased(*encoding).find("chunked") != std::string::npos)
        return Response{*code, decodeChunked(body)};
    return Response{*code, std::string(body)};
}

// Turns a redirect's location into the next target. From "/a/b?x=1", "c" leads to "/a/c", "?y=2"
// to "/a/b?y=2" and "/d" to "/d".
std::optional<LocalHTTP::Target> LocalHTTP::resolve(std::string_view location, const Target& current) {
    std::string text = trimmed(location);
    std::string lower = lowercased(text);
    // Absolute locations go through the same loopback test as any address, so a redirect to
    // another host gives none.
    if (startsWith(lower, "http://") || startsWith(lower, "https://")) return parse(text);
    if (startsWith(text, "//")) return parse("http:" + text);
    if (text.empty()) return std::nullopt;
    // Used as written, so nothing in it may break the request line we would send.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;

    std::string base = current.path.substr(0, current.path.find('?'));
    // A relative location changes only the path; hosts, port and Host header carry over.
    Target next = current;
    if (startsWith(text, "/")) {
        next.path = text;
    } else if (startsWith(text, "?")) {
        next.path = base + text;
    } else {
        std::string folder = "/";
        if (endsWith(base, "/"))
            folder = base;
        else if (auto slash = base.rfind('/'); slash != std::string::npos)
            folder = base.substr(0, slash + 1);
        next.path = folder + text;
    }
    return next;
}

// Doesn't follow redirects: a 302 comes back as the response. None means no connection, a failed
// send or an unreadable head, never an error status.
std::optional<LocalHTTP::Response> LocalHTTP::request(const Target& target, std::string_view method,
                                                      const std::optional<std::string>& body, double timeout,
                                                      std::string_view userAgent) {
    auto deadline = LoopbackSocket::deadlineIn(timeout);
    auto socket = connectAny(target, deadline);
    if (!socket) return std::nullopt;
    if (!socket->sendAll(requestBytes(target, method, body, userAgent), deadline)) return std::nullopt;
    std::string bytes = collect(*socket, bodyLimit, bodyBuffer, deadline, [](const std::string&) { return false; });
    return readResponse(bytes);
}

std::optional<int> LocalHTTP::status(const Target& target, double timeout, std::string_view userAgent) {
    // Set once for the whole chain, so redirects can't stretch the time limit.
    auto deadline = LoopbackSocket::deadlineIn(timeout);
    Target current = target;
    for (int attemptsLeft = maxRedirects + 1;;) {
        std::string bytes;
        {
            auto socket = connectAny(current, deadline);
            if (!socket) return std::nullopt;
            if (!socket->sendAll(requestBytes(current, "GET", std::nullopt, userAgent), deadline)) return std::nullopt;
            // Reading stops once the head is complete, as the body plays no part in the status.
            bytes = collect(*socket, headLimit, headBuffer, deadline,
                            [](const std::string& got) { return findHeadEnd(got).has_value(); });
        }
        auto code = statusCode(bytes);
        if (!code) return std::nullopt;
        if (!isRedirect(*code)) return code;
        auto location = header(bytes, "location");
        if (!location) return code;
        auto next = resolve(*location, current);
        // A redirect that leaves loopback isn't followed; its own code, such as 302, becomes the
        // answer.
        if (!next) return code;
        // With n redirects allowed, n + 1 requests are sent; if the last one redirects again, the
        // result is none, so a loop can't pass as an answer.
        if (--attemptsLeft == 0) return std::nullopt;
        current = std::move(*next);
    }
}

}  // namespace tolvar
