#include "desktop/DesktopOpen.hpp"

#include <string_view>
#include <vector>

#include "platform/ProcessRunner.hpp"
#include "platform/ProgramLocator.hpp"
#include "platform/dispatch/UtilityPool.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {
// xdg-open hands the path to the application and returns; one that lingers is not waited for long.
constexpr double openTimeout = 30;
// xdg-open's complaint is a line or two; a chatty opener is ended rather than read on.
constexpr std::size_t outputCap = 64 * 1024;
}  // namespace

namespace {
// One line of what the opener wrote: control characters as spaces, runs of white space as one.
std::string tidyLine(std::string_view raw) {
    std::string line;
    for (char c : Notices::oneLine(raw)) {
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}
}  // namespace

std::string openerSaid(const std::string& output) {
    // An opener names what failed last (xdg-open tries each browser it knows, one complaint a
    // line, before it says it had no way to open the file): the last lines are the ones told.
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= output.size()) {
        std::size_t end = output.find_first_of("\r\n", from);
        if (end == std::string::npos) end = output.size();
        if (auto line = tidyLine(std::string_view(output).substr(from, end - from)); !line.empty())
            lines.push_back(std::move(line));
        from = end + 1;
    }
    std::string kept;
    std::size_t taken = 0;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::size_t size = kept.empty() ? line->size() : line->size() + 1;
        if (kept.size() + size > openerSaidLimit) break;
        kept = kept.empty() ? *line : *line + " " + kept;
        ++taken;
    }
    if (taken == lines.size()) return kept;
    if (taken > 0) return "…" + kept;
    // The last line alone is longer than the limit: its end, from the start of a character.
    const std::string& last = lines.back();
    std::size_t cut = last.size() - openerSaidLimit;
    while (cut < last.size() && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) ++cut;
    return "…" + last.substr(cut);
}

std::string openFailure(const std::string& path, int status, const std::string& said) {
    // Only xdg-open knows why it failed (its exit status 3 also means that it found no desktop to
    // ask, as under a service manager without XDG_CURRENT_DESKTOP): its own words are told.
    std::string why =
        status == -1 ? "xdg-open is not installed" : "xdg-open failed (exit status " + std::to_string(status) + ")";
    std::string words = openerSaid(said);
    if (status != -1 && !words.empty()) why += " and said \"" + words + "\"";
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    return "Couldn't open " + name + ": " + why + ". It is at " + path;
}

void openInDesktop(const std::string& path, std::function<void(const std::string& text)> failed) {
    auto program = ProgramLocator::locate("xdg-open");
    if (!program) {
        if (failed) failed(openFailure(path, -1));
        return;
    }
    UtilityPool::shared().async([program = *program, path, failed = std::move(failed)] {
        ProcessRunner::Request request;
        request.program = program;
        request.arguments = {path};
        request.timeout = openTimeout;
        request.maxOutputBytes = outputCap;
        request.errorsToOutput = true;
        auto outcome = ProcessRunner::run(request);
        // Ended at the time limit, the application may still be coming up: no failure to tell.
        if (outcome.end == ProcessRunner::End::exited && outcome.status != 0 && failed)
            failed(openFailure(path, outcome.status, outcome.output));
    });
}

}  // namespace tolvar
