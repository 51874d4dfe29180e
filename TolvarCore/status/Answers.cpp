#include "status/Answers.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/Command.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/HelperLock.hpp"
#include "status/AskedRequest.hpp"
#include "status/Status.hpp"

namespace tolvar::Answers {

namespace {

// A record is refreshed once it is older than this.
constexpr double refreshAfterSeconds = 15;
constexpr double freshPollSeconds = 0.1;
// Polls for a record younger than 90 s at the request, and for an older one.
constexpr int shortPolls = 15;
constexpr int longPolls = 50;
constexpr double shortWaitAgeSeconds = 90;

constexpr double askPollSeconds = 0.2;
constexpr int askPolls = 25;
// Event times are whole seconds, so the report of a request may carry a stamp a little before it.
constexpr double askSlackSeconds = 1.5;

// Names, titles and event texts come from other programs: a line break or a control character
// (an escape sequence above all) must not reach the terminal as such.
std::string oneLine(std::string_view outside) {
    std::string text = decodeUTF8Lossy(outside);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out.push_back(' ');
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out.push_back(' ');  // U+0080 to U+009F, the C1 controls
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out.push_back(' ');  // line and paragraph separators
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool isHot(Thermal thermal) { return thermal == Thermal::serious || thermal == Thermal::critical; }

std::string_view summaryWord(MemoryPressure pressure) {
    switch (pressure) {
        case MemoryPressure::normal: return "OK";
        case MemoryPressure::warning: return "warning";
        case MemoryPressure::critical: return "critical";
    }
    return "OK";
}

std::string_view explanationWord(MemoryPressure pressure) {
    switch (pressure) {
        case MemoryPressure::normal: return "normal";
        case MemoryPressure::warning: return "warning";
        case MemoryPressure::critical: return "critical";
    }
    return "normal";
}

// The same rule as Status::alive, with its 300 s floor lowered to 90 s: how long an old record
// still counts after a long wait that brought nothing newer.
double lastChanceWindow(const Status& record) { return std::max(3 * record.readingEverySeconds, shortWaitAgeSeconds); }

}  // namespace

Waiting Waiting::real() {
    return Waiting{
        [] { return Date::now(); },
        [](double seconds) {
            if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        },
    };
}

std::optional<Status> read() { return Status::load(Paths::status()); }

bool helperRuns() { return HelperLock::isHeld(Paths::home()); }

std::optional<Status> fresh(const Waiting& waiting) {
    if (!helperRuns()) return std::nullopt;  // and no request is left for a later helper
    auto first = read();
    if (!first) return std::nullopt;
    Date now = waiting.now();
    if (!first->alive(now)) return std::nullopt;
    if (now - first->updated <= refreshAfterSeconds) return first;

    const Command refresh = Command::plain(Command::Kind::refresh);
    refresh.send(Command::here());
    // Whatever the wait comes to, a refresh the helper did not take is taken back: nothing the
    // tool left waits for a later helper (a request the tool then tells as not done above all).
    struct TakenBack {
        const Command& request;
        ~TakenBack() { (void)request.withdraw(); }
    } takenBack{refresh};
    double ageAtRequest = waiting.now() - first->updated;

    for (int round = 1; round <= longPolls; ++round) {
        waiting.sleep(freshPollSeconds);
        if (auto next = read(); next && next->updated > first->updated) return next;
        if (round == shortPolls && ageAtRequest < shortWaitAgeSeconds) return first;
    }
    // A helper that wrote nothing for this long while we waited counts as not running.
    if (waiting.now() - first->updated < lastChanceWindow(*first)) return first;
    return std::nullopt;
}

std::string summary(const Status& status) {
    std::vector<std::string> sentences;
    if (!status.hung.empty()) {
        std::vector<std::string> names;
        for (const auto& app : status.hung) names.push_back(oneLine(app.program.name));
        sentences.push_back(joined(names, " and ") + " isn't responding.");
    }
    switch (status.freezeRisk) {
        case FreezeRisk::none:
            if (status.hung.empty()) sentences.emplace_back("Your computer is doing fine.");
            break;
        case FreezeRisk::early: sentences.emplace_back("Memory is filling up; Tolvar is keeping an eye on it."); break;
        case FreezeRisk::high:
            sentences.emplace_back("Your computer is close to freezing: memory is nearly full.");
            break;
    }
    const auto& system = status.system;
    sentences.push_back(format("CPU %.0f%%, memory %@, swap %.1f GB, %@.", system.cpuPercent,
                               summaryWord(system.memoryPressure), system.swapUsedGB,
                               isHot(system.thermal) ? "running hot" : "running cool"));
    if (!status.slowedNow.empty() || !status.calmed.empty()) {
        std::vector<std::string> names;
        for (const auto& program : status.slowedNow) names.push_back(oneLine(program.name));
        for (const auto& program : status.calmed) names.push_back(oneLine(program.name));
        sentences.push_back("Slowed down for now: " + joined(names, ", ") + ".");
    }
    return joined(sentences, " ");
}

std::string why(const Status& status) {
    std::vector<std::string> sentences;
    if (!status.hung.empty()) {
        const auto& first = status.hung.front();
        sentences.push_back(format("%@ isn't responding (%.0f seconds).", oneLine(first.program.name), first.seconds));
    }
    std::vector<std::string> busy;
    for (const auto& program : status.topCPU) {
        if (busy.size() == 2) break;
        if (program.cpuPercent >= 20) busy.push_back(format("%@ at %.0f%%", oneLine(program.name), program.cpuPercent));
    }
    if (!busy.empty()) sentences.push_back("Busiest: " + joined(busy, " and ") + ".");

    std::vector<std::string> memory;
    for (const auto& tool : status.tools) {
        if (memory.size() == 3) break;
        memory.push_back(format("%@ %.1f GB", oneLine(tool.name), tool.gb));
    }
    if (!memory.empty()) sentences.push_back("Most memory: " + joined(memory, ", ") + ".");

    if (isHot(status.system.thermal)) sentences.emplace_back("The computer is hot, so the system is slowing it down.");
    if (status.freezeRisk != FreezeRisk::none)
        sentences.push_back(format("Swap is %.1f GB and memory pressure is %@.", status.system.swapUsedGB,
                                   explanationWord(status.system.memoryPressure)));

    if (status.freezeRisk == FreezeRisk::none && sentences.empty())
        return "Nothing is slowing your computer down right now.";
    return joined(sentences, " ");
}

bool reportsOn(const Event& event, const Command& command) {
    if (event.level != Event::Level::alert) return false;
    const std::string& text = event.text;
    if (command.kind == Command::Kind::coolNow)
        return (startsWith(text, "Slowed down ") &&
                endsWith(text, ". They keep working, just slower, and go back to normal once the computer is calm.")) ||
               startsWith(text, "Nothing is busy enough to slow down. CPU is at ") ||
               startsWith(text, coolRefusedStart);
    if (command.kind == Command::Kind::freeNow)
        return startsWith(text, "Tolvar ") && text.find(" Memory pressure is ") != std::string::npos &&
               endsWith(text, " GB.");
    return true;
}

Reply ask(const Command& command, const Waiting& waiting) {
    const AskedRequest request(command, Command::here(), waiting.now());
    std::optional<Status> latest;
    for (int round = 1; round <= askPolls && request.left(); ++round) {
        waiting.sleep(askPollSeconds);
        auto record = read();
        if (!record) continue;
        latest = record;
        for (const auto& event : record->events)
            if (event.at >= request.asked() - askSlackSeconds && reportsOn(event, command))
                return Reply{oneLine(event.text), true};
    }
    Outcome taken = request.settle(latest);
    if (!taken) return Reply{taken.why(), false};
    return Reply{std::string(askedLater), true};
}

std::string status(const Waiting& waiting) {
    auto record = fresh(waiting);
    return record ? summary(*record) : std::string(notRunning);
}

std::string slowing(const Waiting& waiting) {
    auto record = fresh(waiting);
    return record ? why(*record) : std::string(notRunning);
}

std::string cool(const Waiting& waiting) {
    if (!fresh(waiting)) return std::string(notRunning);
    return ask(Command::plain(Command::Kind::coolNow), waiting).text;
}

std::string free(const Waiting& waiting) {
    if (!fresh(waiting)) return std::string(notRunning);
    return ask(Command::plain(Command::Kind::freeNow), waiting).text;
}

}  // namespace tolvar::Answers
