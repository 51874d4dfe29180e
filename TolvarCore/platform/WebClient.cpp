#include "platform/WebClient.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <mutex>

namespace tolvar {

namespace {

// The library and the TLS and name-lookup stacks it pulls in cost a process several MiB and every
// start of the command-line tool hundreds of page faults: it is loaded on the first request that
// leaves this machine, and a process that never makes one never maps it. Only the header's types
// and constants are used at build time.
struct Curl {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*perform)(CURL*) = nullptr;
    CURLcode (*getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*cleanup)(CURL*) = nullptr;

    bool loaded() const { return globalInit && easyInit && setopt && perform && getinfo && cleanup; }
};

template <typename F>
void bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
}

// Loaded once, never unloaded: a check on another thread may still be using it. A machine without
// the library answers every outside check with no status, as an unreachable address would.
const Curl& curl() {
    static const Curl api = [] {
        Curl c;
        void* library = dlopen(WebClient::libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) return c;
        bind(library, "curl_global_init", c.globalInit);
        bind(library, "curl_easy_init", c.easyInit);
        bind(library, "curl_easy_setopt", c.setopt);
        bind(library, "curl_easy_perform", c.perform);
        bind(library, "curl_easy_getinfo", c.getinfo);
        bind(library, "curl_easy_cleanup", c.cleanup);
        if (!c.loaded() || c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Curl{};
        return c;
    }();
    return api;
}

// Takes no body byte: the status is known once the head is in, and a peer cannot make us hold more.
std::size_t refuseBody(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

std::optional<int> WebClient::status(const std::string& url, double timeout, std::string_view userAgent) {
    return ask(url, timeout, userAgent).status;
}

WebClient::Reply WebClient::ask(const std::string& url, double timeout, std::string_view userAgent) {
    const Curl& api = curl();
    if (!api.loaded()) return Reply{std::nullopt, std::string("the web library (") + libraryName + ") isn't installed"};
    CURL* handle = api.easyInit();
    if (!handle) return Reply{std::nullopt, std::string("the web library couldn't start a request")};
    const std::string agent(userAgent);
    const long limitMs = std::isfinite(timeout) && timeout > 0 ? static_cast<long>(timeout * 1000) : 10'000L;
    curl_write_callback write = refuseBody;
    api.setopt(handle, CURLOPT_URL, url.c_str());
    api.setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    api.setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    api.setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    api.setopt(handle, CURLOPT_HTTPGET, 1L);
    api.setopt(handle, CURLOPT_NOSIGNAL, 1L);
    api.setopt(handle, CURLOPT_TIMEOUT_MS, limitMs);
    api.setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    api.setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    api.setopt(handle, CURLOPT_WRITEFUNCTION, write);
    api.setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    api.setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // No cookie engine (no CURLOPT_COOKIEFILE), no HSTS or alt-svc cache files: nothing is kept.

    CURLcode result = api.perform(handle);
    long code = 0;
    api.getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    long osError = 0;
    api.getinfo(handle, CURLINFO_OS_ERRNO, &osError);
    char* peer = nullptr;
    api.getinfo(handle, CURLINFO_PRIMARY_IP, &peer);
    const bool reachedAnAddress = peer && *peer;
    api.cleanup(handle);
    // A refused body ends the transfer with a write error after the head came: that is an answer.
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR) {
        // Failures on this computer's side: nothing left it, so nothing is known of the address.
        if (result == CURLE_COULDNT_RESOLVE_HOST) return Reply{std::nullopt, std::string("its name didn't look up")};
        if (result == CURLE_COULDNT_RESOLVE_PROXY)
            return Reply{std::nullopt, std::string("the proxy's name didn't look up")};
        if (result == CURLE_OPERATION_TIMEDOUT && !reachedAnAddress)
            return Reply{std::nullopt, std::string("its name look-up didn't finish")};
        if (result == CURLE_COULDNT_CONNECT && osError == ENETUNREACH)
            return Reply{std::nullopt, std::string("there's no route to the network")};
        return Reply{};
    }
    if (code < 100 || code > 599) return Reply{};
    return Reply{static_cast<int>(code)};
}

}  // namespace tolvar
