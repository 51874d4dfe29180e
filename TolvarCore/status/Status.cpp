/*
 * Loads and saves the helper's status record and derives from it what readers need: whether it is
 * current, which values count as a change, and which problems to show. A record is read through
 * StatusReader and written as one JSON text that replaces the file. The essentials flatten
 * selected fields into texts that are compared as a list. The issues weigh the record against the
 * alert limits in the configuration, and the health verdict is the worst of those issues.
 */
#include "status/Status.hpp"

#include <algorithm>

#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "relief/ReadingInterval.hpp"
#include "status/StatusReader.hpp"

namespace tolvar {

Status::Status() : Status(Date::now()) {}

// Both times come from the same clock reading, so a fresh record starts with them equal.
Status::Status(Date now) : updated(now), helperStarted(now) {}

// ---- file -----------------------------------------------------------------------------------

void to_json(json& j, const Status& s) { writeFields(j, s); }
// The fields come from eachField in the header, so a field listed there is both written and read
// without a change here.
void from_json(const json& j, Status& s) { readFields(j, s); }

std::optional<Status> Status::load(const std::string& path) {
    auto text = readFile(path, fileLimit);
    if (!text) return std::nullopt;
    return StatusReader::decode(*text);
}

Outcome Status::save(const std::string& path) const {
    json j = *this;
    // The text is complete before the file is touched, so a failure here costs nothing on disk.
    auto text = dumpJSON(j);
    // A number that is not finite: keep the previous file.
    if (!text) return Outcome::failure("the status record holds a number that JSON cannot represent");
    return writeFileAtomically(path, *text, 0600);
}

bool Status::alive(Date now) const {
    double age = now - updated;
    // With a reading every 10 s the window is 300 s, since 3 * 10 is less; with one every 200 s it
    // is 600 s. An age equal to the window is already too old.
    double window = std::max(3 * readingEverySeconds, 300.0);
    return age < window;
}

StrainFigures Status::strainFigures() const {
    // Hung, slowed and calmed programs count only as present or not, whatever their number. Slowed
    // and calmed share the last flag.
    return StrainFigures{system, freezeRisk, !hung.empty(), !slowedNow.empty() || !calmed.empty()};
}

bool Status::leftoverCountdownRunning() const {
    // A countdown that has reached 0 still counts as running; only an absent value means there is
    // none.
    return std::any_of(leftovers.begin(), leftovers.end(),
                       [](const Leftover& l) { return l.stopsInSeconds.has_value(); });
}

// ---- essentials ---------------------------------------------------------------------------

namespace {

// A text in double quotes with quotes, backslashes and control characters escaped, so that
// different lists never print alike.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned, since bytes of UTF-8 letters could be negative as plain char and be taken
    // for control characters. They pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += format("\\u{%d}", static_cast<int>(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string textList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quoted(items[i]);
    }
    return out + "]";
}

template <class Int>
std::string numberList(const std::vector<Int>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(items[i]);
    }
    return out + "]";
}

// An absent date prints like a date at 0 seconds, so every line keeps its time.
std::string timeText(const std::optional<Date>& date) { return shortestDecimal(date ? date->seconds : 0.0); }

std::string yesNo(bool value) { return value ? "true" : "false"; }

std::string_view riskName(FreezeRisk risk) {
    switch (risk) {
        case FreezeRisk::none: return "none";
        case FreezeRisk::early: return "early";
        case FreezeRisk::high: return "high";
    }
    return "none";
}

}  // namespace

// Order matters, because the texts are compared as a whole list. Figures that move with nearly
// every reading, such as CPU and memory use, are left out so that they don't count as changes.
std::vector<std::string> Status::essentials() const {
    std::vector<std::string> out;
    out.push_back("risk " + std::string(riskName(freezeRisk)));
    out.push_back("hangs " + std::string(enumText(hangWatch)));
    out.push_back("pressure " + std::string(enumText(system.memoryPressure)));
    out.push_back("thermal " + std::string(enumText(system.thermal)));
    out.push_back("could " + textList(couldFree.value_or(std::vector<std::string>{})));
    out.push_back("paused " + timeText(pausedUntil));

    std::vector<std::string> headsUpIds;
    if (headsUp)
        for (const auto& entry : *headsUp) headsUpIds.push_back(entry.id);
    out.push_back("headsup " + textList(headsUpIds));

    std::vector<std::string> soonIds;
    if (tidySoon)
        for (const auto& item : *tidySoon) soonIds.push_back(item.id);
    out.push_back("soon " + textList(soonIds));
    // Only the number of sessions counts here, not which ones they are.
    out.push_back("claudeRisk " + std::to_string(claudeAtRisk ? claudeAtRisk->size() : 0));

    out.push_back("archive " + timeText(lastArchive));
    out.push_back("clean " + timeText(lastClean));

    for (const auto& app : hung) out.push_back("hung " + std::to_string(app.program.pid));
    for (const auto& program : calmed) out.push_back("calmed " + std::to_string(program.pid));
    for (const auto& program : slowedNow) out.push_back("slowed " + std::to_string(program.pid));
    if (stopping)
        for (const auto& program : *stopping) out.push_back("stopping " + std::to_string(program.pid));

    // One text per service, such as "service web running 412 true false false []". A missing pid
    // prints as 0 and a missing adopted as false.
    for (const auto& row : services) {
        std::string text = "service " + row.id;
        text += ' ';
        text += enumText(row.state);
        text += ' ' + std::to_string(row.pid.value_or(0));
        text += ' ' + yesNo(row.health.ok);
        text += ' ' + yesNo(row.publicHealth.ok);
        text += ' ' + yesNo(row.adopted.value_or(false));
        text += ' ' + numberList(row.otherPids);
        out.push_back(std::move(text));
    }
    for (const auto& device : devices) out.push_back("device " + std::string(enumText(device.kind)));
    // The seconds left on a stop countdown are left out, or each tick would look like a change.
    for (const auto& leftover : leftovers)
        out.push_back("leftover " + std::to_string(leftover.pid) + " " + yesNo(leftover.sessionEnded));
    for (const auto& item : stale) out.push_back("stale " + item.id);
    if (docker)
        out.push_back("docker " + docker->engine + " " + std::to_string(docker->running) + " " +
                      std::to_string(docker->stopped) + " " +
                      textList(docker->down.value_or(std::vector<std::string>{})));

    // The time of the look stands for the whole report, so its figures need not be listed.
    out.push_back("disk " + timeText(disk ? std::optional<Date>(disk->at) : std::nullopt));
    out.push_back("installers " + timeText(installers ? std::optional<Date>(installers->at) : std::nullopt));

    std::vector<std::string> choiceIds;
    if (freeChoices)
        for (const auto& choice : freeChoices->choices) choiceIds.push_back(choice.id);
    out.push_back("choices " + timeText(freeChoices ? std::optional<Date>(freeChoices->at) : std::nullopt) + " " +
                  textList(choiceIds));

    // Events are kept newest first, so the front one is enough to notice a new entry.
    out.push_back(events.empty() ? std::string("event ") : "event " + events.front().id());
    return out;
}

// ---- health and issues --------------------------------------------------------------------

std::optional<Status::Health> healthFromRawValue(long long raw) {
    // Checked before the cast, which would otherwise produce a level with no name.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Status::Health>(raw);
}

std::vector<Status::Issue> Status::issues(const Config& config) const {
    const auto& alerts = config.alerts;
    std::vector<Issue> found;
    auto add = [&](Health level, std::string text) { found.push_back(Issue{level, std::move(text)}); };

    for (const auto& row : services) {
        if (!row.enabled) continue;
        // At most one issue per service, the first that applies. Any state but running counts, so
        // starting and restarting are reported too.
        if (row.state != ServiceStatus::State::running) {
            add(Health::bad, row.name + " isn't running");
        } else if (row.publicHealth.failuresInARow >= 2 && (!row.health.at || row.health.ok)) {
            // Two outside failures in a row are needed, with the local check passing or never
            // made. When the local check fails, the next branch decides instead, by its own count.
            add(Health::bad, row.name + " can't be reached from outside");
        } else if (row.health.failuresInARow >= 2) {
            std::string text = row.name + " is up, but its app isn't answering";
            if (row.health.code) text += " (" + std::to_string(*row.health.code) + ")";
            add(Health::warning, std::move(text));
        }
    }

    for (const auto& app : hung) add(Health::bad, app.program.name + " isn't responding");

    if (docker && docker->down && !docker->down->empty()) {
        const auto& down = *docker->down;
        std::vector<std::string> first(down.begin(), down.begin() + std::min<std::size_t>(down.size(), 3));
        std::string names = joined(first, ", ");
        // With five containers down, three are named and the text ends in "and 2 more".
        if (down.size() > 3) names += " and " + std::to_string(down.size() - 3) + " more";
        if (docker->engineDown.value_or(false))
            add(Health::bad,
                docker->engine + " isn't answering: " + names + (down.size() == 1 ? " is" : " are") + " down");
        else
            add(Health::bad, "Containers didn't come back: " + names);
    }

    switch (system.memoryPressure) {
        case MemoryPressure::warning: add(Health::warning, "Memory is tight"); break;
        case MemoryPressure::critical: add(Health::bad, "Memory is nearly full"); break;
        default: break;
    }

    // Without any disk reading yet there is nothing to judge.
    if (system.diskRealFreeGB || system.diskFreeGB > 0) {
        // The real figure wins when present. With 60 GB reported and 45 GB real, the gap of at
        // least 1 GB adds "really" to the text.
        double free = system.diskRealFreeGB.value_or(system.diskFreeGB);
        std::string really = system.diskFreeGB - free >= 1.0 ? " really" : "";
        if (free < alerts.diskFreeCriticalGB)
            add(Health::bad, "Only " + gbWords(free) + really + " free on disk");
        else if (free < alerts.diskFreeWarnGB)
            add(Health::warning, gbWords(free) + really + " free on disk");
    }

    switch (system.thermal) {
        case Thermal::serious: add(Health::warning, "The computer is hot"); break;
        case Thermal::critical: add(Health::bad, "The computer is very hot"); break;
        default: break;
    }

    // A computer without swap has a total of 0, which must not be divided by.
    double swapPercent = system.swapTotalGB > 0 ? system.swapUsedGB / system.swapTotalGB * 100 : 0;
    // A large share of swap alone is not an issue: memory pressure must also be above normal, or
    // swap must have grown by a quarter of the alert limit. With a limit of 4 GB, growth of 1 GB
    // is enough.
    if (swapPercent >= alerts.swapPercent &&
        (system.memoryPressure != MemoryPressure::normal || swapTrendGB >= alerts.swapGrowthGB * 0.25))
        add(Health::warning, format("Swap is %.1f GB", system.swapUsedGB));

    if (system.cpuPercent >= alerts.cpuPercent) add(Health::warning, format("CPU is at %.0f%%", system.cpuPercent));

    // Stable, so issues of the same level stay in the order of the checks above.
    std::stable_sort(found.begin(), found.end(), [](const Issue& a, const Issue& b) { return a.level > b.level; });
    return found;
}

Status::Health Status::health(const Config& config) const {
    Health worst = Health::good;
    // Built from the same issues the user sees, so the verdict and the list agree for the same
    // record and configuration.
    for (const auto& issue : issues(config)) worst = std::max(worst, issue.level);
    return worst;
}

}  // namespace tolvar
