#include "services/HealthAsker.hpp"

#include <chrono>

#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"
#include "platform/WebClient.hpp"
#include "platform/dispatch/UtilityPool.hpp"
#include "services/ConnectionLog.hpp"
#include "services/LocalHTTP.hpp"

namespace tolvar {

HealthAsker::HealthAsker(ConnectionLog& log, Fetch loopback, Fetch outside, Background background, Clock clock)
    : log_(log),
      loopback_(std::move(loopback)),
      outside_(std::move(outside)),
      background_(std::move(background)),
      clock_(clock ? std::move(clock) : Clock(Date::now)) {}

std::shared_ptr<HealthAsker> HealthAsker::live() {
    // Addresses that never answer hold a thread for the whole time-out: on threads of their own,
    // they never keep the shared pool's other work (a container stop, a measurement) waiting.
    // Never destroyed: a check may still be waiting while the process ends.
    static UtilityPool* checks = new UtilityPool(checkThreads, "tolvar.health");
    static const std::shared_ptr<HealthAsker> asker = std::make_shared<HealthAsker>(
        ConnectionLog::shared(),
        [](const std::string& url) -> WebClient::Reply {
            auto target = LocalHTTP::parse(url);
            if (!target) return std::nullopt;
            return LocalHTTP::status(*target, timeout, userAgent);
        },
        [](const std::string& url) { return WebClient::ask(url, timeout, userAgent); },
        [](std::function<void()> work) { checks->async(std::move(work)); });
    return asker;
}

bool HealthAsker::isWebAddress(std::string_view address) {
    auto parts = URLComponents::parse(address);
    if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return false;
    std::string scheme = lowercased(*parts->scheme);
    if (scheme != "http" && scheme != "https") return false;
    return !parts->port || (*parts->port >= 1 && *parts->port <= 65535);
}

void HealthAsker::ask(const std::string& address, const std::string& reason, Done done) {
    const bool loopback = LocalHTTP::parse(address).has_value();
    // Only http and https ever leave: anything else (file:, gopher:, no host) fails unasked.
    if (!loopback && !isWebAddress(address)) {
        done(Answer{});
        return;
    }
    // Noted once the request has left: one that never could (its name didn't look up, no route)
    // contacted nobody.
    std::optional<std::string> host = loopback ? std::nullopt : ConnectionLog::host(address);
    Fetch& fetch = loopback ? loopback_ : outside_;
    background_([&log = log_, fetch, address, host, reason, asked = clock_(), done = std::move(done)] {
        const auto started = std::chrono::steady_clock::now();
        WebClient::Reply reply = fetch(address);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        if (host && !reply.notAsked) log.note(*host, reason, asked);
        done(Answer{isGood(reply.status), reply.status, ms, reply.notAsked});
    });
}

}  // namespace tolvar
