#include "platform/WebClient.hpp"

#include <curl/curl.h>

#include <cmath>
#include <mutex>

namespace tolvar {

namespace {

// Takes no body byte: the status is known once the head is in, and a peer cannot make us hold more.
std::size_t refuseBody(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

void WebClient::prepare() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<int> WebClient::status(const std::string& url, double timeout, std::string_view userAgent) {
    prepare();
    CURL* handle = curl_easy_init();
    if (!handle) return std::nullopt;
    const std::string agent(userAgent);
    const long limitMs = std::isfinite(timeout) && timeout > 0 ? static_cast<long>(timeout * 1000) : 10'000L;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limitMs);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, refuseBody);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // No cookie engine (no CURLOPT_COOKIEFILE), no HSTS or alt-svc cache files: nothing is kept.

    CURLcode result = curl_easy_perform(handle);
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(handle);
    // A refused body ends the transfer with a write error after the head came: that is an answer.
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR) return std::nullopt;
    if (code < 100 || code > 599) return std::nullopt;
    return static_cast<int>(code);
}

}  // namespace tolvar
