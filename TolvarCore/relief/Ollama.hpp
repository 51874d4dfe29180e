#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// A model that the local Ollama server has loaded.
struct OllamaModel {
    std::string name;             // as Ollama gives it: outside text
    double gb = 0;                // GB (2^30 bytes)
    std::optional<Date> expires;  // when Ollama will unload it by itself
    bool operator==(const OllamaModel&) const = default;
};

// The client of the local Ollama server's published HTTP API, on loopback only. The two
// exchanges block for up to five seconds each: callers run them off the helper's own queue.
struct Ollama {
    static constexpr double timeoutSeconds = 5;

    // The base address for the server's listening ports: 11434 when listed, else the first;
    // none for no ports.
    static std::optional<std::string> base(const std::vector<int>& ports);
    // The base address for a host text ("host[:port]", perhaps with a scheme): blank means
    // 127.0.0.1:11434, a missing or "0.0.0.0" host means 127.0.0.1, a missing port 11434. Only
    // plain "http" on 127.0.0.1, localhost, ::1 or [::1] gives an address; never another host.
    static std::optional<std::string> base(const std::optional<std::string>& host);

    // The loaded models in the reply's order; none on any failure (no answer, a status other
    // than 200, a reply that is not an object with a "models" list of objects).
    static std::optional<std::vector<OllamaModel>> loaded(const std::string& base);
    // Asks the server to drop the model from memory now; yes when it answered with status 200.
    static bool unload(const std::string& name, const std::string& base);

    // ---- the steps without a server -------------------------------------------------------
    // The reply body of a 200 to a GET (no body) or POST (a JSON body) of the URL.
    static std::optional<std::string> fetch(const std::string& url, const std::optional<std::string>& body,
                                            double timeout);
    static std::optional<std::vector<OllamaModel>> readLoaded(std::string_view body);
    // The unload request's body, written by the JSON writer so a name never breaks out of it.
    static std::string unloadBody(const std::string& name);
    // An RFC 3339 date-time ("Z" or an offset), with or without fractional seconds.
    static std::optional<Date> readInternetDate(std::string_view text);
};

}  // namespace tolvar
