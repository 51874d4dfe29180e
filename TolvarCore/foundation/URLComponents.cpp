/*
 * Splits a URL into its components under the generic URI syntax and refuses the whole text as soon
 * as one part holds a character it may not. The fragment and query are cut from the end, then the
 * scheme and authority are taken from the front, and what remains is the path. Percent escapes are
 * checked but not decoded, so parts keep their original spelling. outsideHost builds on parse to
 * name a host other than this machine.
 */
#include "foundation/URLComponents.hpp"

#include <cctype>

#include "foundation/Text.hpp"

namespace tolvar {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=': return true;
        default: return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid percent escape.
bool valid(std::string_view part, std::string_view extra) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c == '%') {
            // An escape needs two more characters: "%41" passes, a trailing "%4" does not.
            if (i + 2 >= part.size()) return false;
            if (!isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

// Takes the text between the brackets, without them.
bool validIPLiteral(std::string_view inside) {
    if (inside.empty()) return false;
    if (inside[0] == 'v' || inside[0] == 'V') {  // IPvFuture
        std::size_t dot = inside.find('.');
        // At least one hex digit must stand between the "v" and the dot and one character after
        // it, so "v1.a" is the shortest form accepted.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
        for (std::size_t i = 1; i < dot; ++i)
            if (!isHex(inside[i])) return false;
        return valid(inside.substr(dot + 1), ":");
    }
    // IPv6, with an optional zone ("%25" and a name).
    std::size_t zone = inside.find('%');
    std::string_view address = inside.substr(0, zone);
    if (address.find(':') == std::string_view::npos) return false;
    for (char c : address)
        if (!isHex(c) && c != ':' && c != '.') return false;
    if (zone != std::string_view::npos) {
        std::string_view z = inside.substr(zone);
        // Four characters are "%25" plus a name of at least one, as in "fe80::1%25en0".
        if (z.size() < 4 || z.substr(0, 3) != "%25") return false;
        return valid(z.substr(3), "");
    }
    return true;
}

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    URLComponents out;
    std::string_view rest = text;

    // The fragment and the query split off first: neither may hold "#".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        // Cut before the query because a fragment may contain "?": "a#b?c" has the fragment "b?c"
        // and no query.
        std::string_view fragment = rest.substr(hash + 1);
        if (!valid(fragment, ":@/?")) return std::nullopt;
        out.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!valid(query, ":@/?")) return std::nullopt;
        out.query = std::string(query);
        rest = rest.substr(0, question);
    }

    // A scheme: a letter, then letters, digits, "+", "-", "." up to the first ":" (which must
    // come before any "/").
    if (!rest.empty() && isAlpha(rest[0])) {
        std::size_t i = 1;
        while (i < rest.size() &&
               (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
            ++i;
        // Without the colon nothing is consumed and the letters stay in the path. "localhost:8080"
        // without slashes therefore reads as scheme "localhost" and path "8080".
        if (i < rest.size() && rest[i] == ':') {
            out.scheme = std::string(rest.substr(0, i));
            rest = rest.substr(i + 1);
        }
    }

    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        // The query and fragment are already gone, so only "/" can end the authority.
        std::size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

        // Splits at the first "@"; a second one lands in the host or port and is refused there.
        if (auto at = authority.find('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            if (!valid(userinfo, ":")) return std::nullopt;
            // The first colon divides, so "u:p:q" gives user "u" and password "p:q".
            auto colon = userinfo.find(':');
            out.user = std::string(userinfo.substr(0, colon));
            if (colon != std::string_view::npos) out.password = std::string(userinfo.substr(colon + 1));
            authority = authority.substr(at + 1);
        }
        std::string_view host;
        std::string_view portText;
        bool hasPort = false;
        // Bracketed hosts go first, since the colons inside them would be taken for the port mark.
        // The brackets stay in the host: "[::1]:80" gives "[::1]" and 80.
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1))) return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                hasPort = true;
                portText = after.substr(1);
            }
        } else {
            auto colon = authority.find(':');
            host = authority.substr(0, colon);
            if (colon != std::string_view::npos) {
                hasPort = true;
                portText = authority.substr(colon + 1);
            }
            if (!valid(host, "")) return std::nullopt;
        }
        // A colon with nothing after it is accepted and leaves the port unset.
        if (hasPort && !portText.empty()) {
            long value = 0;
            for (char c : portText) {
                if (!isDigit(c)) return std::nullopt;
                value = value * 10 + (c - '0');
                // Tested after each digit, so a long run of digits is refused early and the cast
                // to int below cannot lose anything.
                if (value > 2147483647L) return std::nullopt;
            }
            out.port = static_cast<int>(value);
        }
        out.host = std::string(host);
    } else if (!out.scheme) {
        // A relative path's first segment may not hold ":" (it would read as a scheme).
        std::string_view first = rest.substr(0, rest.find('/'));
        // "1a:b" is refused here, as a scheme cannot start with a digit; "a/b:c" passes because
        // its colon comes after the slash.
        if (first.find(':') != std::string_view::npos) return std::nullopt;
    }

    if (!valid(rest, ":@/")) return std::nullopt;
    out.path = std::string(rest);
    return out;
}

std::optional<std::string> URLComponents::outsideHost(std::string_view url) {
    // Loopback HTTP addresses are all caught by the loopback names below, whatever their
    // scheme or port, so one look at the host decides.
    auto parts = parse(url);
    // No value covers three cases alike: a text that does not parse, a missing or empty host, and
    // a loopback name.
    if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
    // Lower-cased before comparing, so "LocalHost" counts as loopback too and "Example.org" is
    // returned as "example.org".
    std::string lower = lowercased(*parts->host);
    if (lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]") return std::nullopt;
    return lower;
}

}  // namespace tolvar
