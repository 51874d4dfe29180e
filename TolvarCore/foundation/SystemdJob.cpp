/*
 * Parses the "Key=value" text that systemctl prints into a State and draws two verdicts from it.
 * Both verdicts parse the text themselves, and spawnFailed asks running first, so a live process
 * outweighs a bad result left by an earlier run.
 */
#include "foundation/SystemdJob.hpp"

#include <charconv>

#include "foundation/Text.hpp"

namespace tolvar::SystemdJob {

std::vector<std::string> showArguments() {
    return {"--user", "show", unit, "--property=MainPID,ActiveState,SubState,Result"};
}

State state(std::string_view text) {
    State s;
    for (const std::string& line : piecesOf(text, '\n')) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view key = std::string_view(line).substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        if (key == "MainPID") {
            long long pid = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
            // The whole value must be a number: "12x" or an empty value clears even a pid read
            // from an earlier line.
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
                s.mainPID = pid;
            else
                s.mainPID.reset();
        } else if (key == "ActiveState") {
            s.activeState = value;
        } else if (key == "SubState") {
            s.subState = value;
        } else if (key == "Result") {
            s.result = value;
        }
    }
    return s;
}

bool running(std::string_view text) {
    const auto pid = state(text).mainPID;
    return pid && *pid > 0;
}

bool spawnFailed(std::string_view text) {
    if (text.empty() || running(text)) return false;
    const State s = state(text);
    // A unit that is merely "inactive" with result "success" has not failed.
    return s.activeState == "failed" || (!s.result.empty() && s.result != "success");
}

}  // namespace tolvar::SystemdJob
