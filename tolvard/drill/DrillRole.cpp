#include "drill/DrillRole.hpp"

#include <unistd.h>

#include <cerrno>

#include "drill/DiskRules.hpp"
#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"
#include "drill/GrowthDrillRun.hpp"
#include "platform/FileIO.hpp"

namespace tolvar {

namespace {

// Standard input to its end, or as far as one byte past the most a request may hold: a longer
// one is refused without reading the rest.
std::string readInput() {
    std::string input;
    char buffer[65536];
    while (input.size() <= DrillRequest::maxBytes) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            input.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return input;
}

}  // namespace

DrillAnswer answerDrill(std::string_view requestText) {
    std::string why;
    auto request = DrillRequest::decoded(requestText, &why);
    if (!request) return {65, "", "tolvar drill: " + why + "\n"};
    const auto rules = DiskRules::current(DiskRules::folder(), DiskRules::updateKey);
    const auto result = GrowthDrill::run(*request, GrowthDrill::baselineFile(), rules, &Date::now);
    // A result that cannot be written (a size or time JSON cannot hold) leaves the output empty.
    return {0, result.encoded().value_or(""), ""};
}

int runDrillRole() {
    auto answer = answerDrill(readInput());
    // A closed stream leaves nowhere to say it; the status still tells.
    if (!answer.output.empty()) (void)writeAll(STDOUT_FILENO, answer.output);
    if (!answer.error.empty()) (void)writeAll(STDERR_FILENO, answer.error);
    return answer.status;
}

}  // namespace tolvar
