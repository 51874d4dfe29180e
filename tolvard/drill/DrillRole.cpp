#include "drill/DrillRole.hpp"

#include <unistd.h>

#include <cerrno>

#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"

namespace tolvar {

namespace {

// Standard input to its end, or as far as one byte past the most a request may hold: a longer
// one is refused without reading the rest.
std::string readInput() {
    std::string input;
    char buffer[65536];
    while (input.size() <= DrillRequest::maxBytes) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) input.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    return input;
}

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

DrillAnswer answerDrill(std::string_view requestText) {
    const Date began = Date::now();
    auto request = DrillRequest::decoded(requestText);
    if (!request) return {65, ""};
    // Judging growth is not part of this worker yet: a request that reads is answered with the
    // empty result of its period, timed.
    DrillResult result(request->since, began);
    result.seconds = Date::now() - began;
    return {0, result.encoded().value_or("")};
}

int runDrillRole() {
    auto answer = answerDrill(readInput());
    if (!answer.output.empty()) writeAll(answer.output);
    return answer.status;
}

}  // namespace tolvar
