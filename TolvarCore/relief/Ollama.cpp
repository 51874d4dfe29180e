/*
 * Asks a local Ollama server which models are loaded and tells it to unload one. base turns a port
 * list or a host setting into a loopback address, which the caller passes to loaded or unload.
 * Both go through fetch, which gives a body only for a 200 reply, and loaded hands that body to
 * readLoaded. Failures come back as an absent value or false, without a reason.
 */
#include "relief/Ollama.hpp"

#include <cmath>

#include "foundation/JsonCoding.hpp"
#include "foundation/URLComponents.hpp"
#include "services/LocalHTTP.hpp"

namespace tolvar {

namespace {

constexpr int defaultPort = 11434;
constexpr double bytesPerGB = 1024.0 * 1024.0 * 1024.0;

std::string withPath(const std::string& base, std::string_view component) {
    // base returns addresses without a trailing slash, but a caller's own may have one; either way
    // a single slash joins the parts.
    std::string url = base;
    if (url.empty() || url.back() != '/') url += '/';
    url += component;
    return url;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& out) {
    // The length is checked before any character is read, so a short text fails cleanly. After a
    // failure out may hold part of the number.
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<std::string> Ollama::base(const std::vector<int>& ports) {
    if (ports.empty()) return std::nullopt;
    // The default port wins wherever it stands in the list, otherwise the first is used: {8080,
    // 11434} gives 11434, {8080, 9000} gives 8080.
    int port = ports.front();
    for (int p : ports)
        if (p == defaultPort) port = p;
    return base(std::optional<std::string>("127.0.0.1:" + std::to_string(port)));
}

std::optional<std::string> Ollama::base(const std::optional<std::string>& host) {
    std::string_view text = host ? std::string_view(*host) : std::string_view{};
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string address = text.empty() ? "127.0.0.1:11434" : std::string(text);
    // A bare "localhost:11500" needs a scheme in front before it can be parsed as a URL with host
    // and port.
    if (address.find("://") == std::string::npos) address = "http://" + address;

    auto parts = URLComponents::parse(address);
    if (!parts || parts->scheme != "http") return std::nullopt;
    std::string name = parts->host.value_or("");
    if (name.empty() || name == "0.0.0.0") name = "127.0.0.1";
    // Any other host is refused, which keeps requests built from this address on this computer.
    if (name != "127.0.0.1" && name != "localhost" && name != "::1" && name != "[::1]") return std::nullopt;
    // Only scheme, host and port: path, query, fragment and any user name are dropped.
    return "http://" + name + ":" + std::to_string(parts->port.value_or(defaultPort));
}

std::optional<std::string> Ollama::fetch(const std::string& url, const std::optional<std::string>& body,
                                         double timeout) {
    auto target = LocalHTTP::parse(url);
    if (!target) return std::nullopt;
    // The presence of a body picks the method: loaded sends none and gets GET, unload sends JSON
    // with POST.
    auto reply = LocalHTTP::request(*target, body ? "POST" : "GET", body, timeout, "Tolvar");
    if (!reply || reply->status != 200) return std::nullopt;
    return std::move(reply->body);
}

std::optional<std::vector<OllamaModel>> Ollama::loaded(const std::string& base) {
    auto body = fetch(withPath(base, "api/ps"), std::nullopt, timeoutSeconds);
    if (!body) return std::nullopt;
    return readLoaded(*body);
}

bool Ollama::unload(const std::string& name, const std::string& base) {
    return fetch(withPath(base, "api/generate"), unloadBody(name), timeoutSeconds).has_value();
}

std::optional<std::vector<OllamaModel>> Ollama::readLoaded(std::string_view body) {
    auto j = parseJSON(body);
    // An absent result means the reply wasn't understood, while an empty list means no named model
    // is loaded. An entry that isn't an object rejects the whole reply; one without a usable name
    // is only skipped.
    if (!j || !j->is_object()) return std::nullopt;
    auto models = j->find("models");
    if (models == j->end() || !models->is_array()) return std::nullopt;
    std::vector<OllamaModel> out;
    for (const auto& entry : *models) {
        if (!entry.is_object()) return std::nullopt;
        OllamaModel model;
        auto name = entry.find("name");
        auto alias = entry.find("model");
        if (name != entry.end() && name->is_string())
            model.name = name->get<std::string>();
        else if (alias != entry.end() && alias->is_string())
            model.name = alias->get<std::string>();
        else
            continue;
        auto size = entry.find("size");
        // The size arrives in bytes: 4294967296 becomes 4 GB. Without a number here the model's
        // default stays.
        if (size != entry.end() && size->is_number()) model.gb = size->get<double>() / bytesPerGB;
        auto expires = entry.find("expires_at");
        if (expires != entry.end() && expires->is_string())
            model.expires = readInternetDate(expires->get_ref<const std::string&>());
        out.push_back(std::move(model));
    }
    return out;
}

std::string Ollama::unloadBody(const std::string& name) {
    // A generate request with no prompt and keep_alive 0 makes Ollama unload the model; stream
    // false asks for one JSON reply instead of a series.
    json j = {{"model", name}, {"keep_alive", 0}, {"stream", false}};
    return dumpJSON(j).value_or("{}");
}

std::optional<Date> Ollama::readInternetDate(std::string_view text) {
    // Nineteen characters of date and time plus at least one for the zone, which also makes
    // reading text[19] below valid.
    if (text.size() < 20) return std::nullopt;
    // The date and time proper, checked by the shared reader.
    auto whole = parseISODate(std::string(text.substr(0, 19)) + "Z");
    if (!whole) return std::nullopt;
    double seconds = whole->seconds;

    std::size_t at = 19;
    if (text[at] == '.') {
        std::size_t start = ++at;
        // Each digit counts a tenth of the one before: ".25" adds 2 * 0.1 + 5 * 0.01. Digits
        // beyond a double's precision do no harm.
        double fraction = 0, scale = 0.1;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point must be followed by at least one digit.
        if (at == start) return std::nullopt;
        seconds += fraction;
    }
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") return Date{seconds};
    int hours = 0, minutes = 0;
    // The size test comes first, so the fixed positions after it exist; the form is a sign, two
    // digits, a colon and two digits.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digitsAt(zone, 1, 2, hours) || zone[3] != ':' ||
        !digitsAt(zone, 4, 2, minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    double offset = hours * 3600.0 + minutes * 60.0;
    // A zone ahead of UTC shows a later clock, so its offset is taken away: 12:00:00+02:00 is
    // 10:00:00 UTC, and 12:00:00-02:00 is 14:00:00.
    return Date{zone[0] == '+' ? seconds - offset : seconds + offset};
}

}  // namespace tolvar
