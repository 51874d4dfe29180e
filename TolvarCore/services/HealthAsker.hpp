#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"
#include "platform/WebClient.hpp"

namespace tolvar {

class ConnectionLog;

// Asks one address of a service's health check: loopback HTTP addresses through the loopback
// client, other http and https addresses through the web client (noting the contact in the
// connection log once the request has left this computer), anything else not at all. The log
// must outlive the checks under way. The asking runs on a worker thread; the answer is handed to
// `done` there, or at once, on the calling thread, for an address that is not asked.
class HealthAsker {
public:
    static constexpr double timeout = 10;
    // Threads of the live checks' own pool (each service has at most one check under way).
    static constexpr int checkThreads = 8;
    static constexpr const char* userAgent = "Tolvar";

    struct Answer {
        bool good = false;
        std::optional<int> status;
        std::optional<int> ms;
        // Why the request could not leave this computer (no name look-up, no route): not checked.
        std::optional<std::string> notAsked{};
        bool operator==(const Answer&) const = default;
    };
    using Done = std::function<void(Answer)>;
    // A blocking GET giving the status of the last response, or none (and why nothing could be
    // asked, when that failed on this computer's side).
    using Fetch = std::function<WebClient::Reply(const std::string& url)>;
    // Runs blocking work off the caller's thread.
    using Background = std::function<void(std::function<void()>)>;
    using Clock = std::function<Date()>;

    HealthAsker(ConnectionLog& log, Fetch loopback, Fetch outside, Background background, Clock clock = Date::now);

    // The one the helper uses: the shared connection log, the live clients, a pool of its own.
    static std::shared_ptr<HealthAsker> live();

    void ask(const std::string& address, const std::string& reason, Done done);

    // An absolute http or https URL with a host: the only addresses the web client is given.
    static bool isWebAddress(std::string_view address);
    // Good answers: 200 to 399.
    static bool isGood(std::optional<int> status) { return status && *status >= 200 && *status <= 399; }

private:
    ConnectionLog& log_;
    Fetch loopback_;
    Fetch outside_;
    Background background_;
    Clock clock_;
};

}  // namespace tolvar
