/*
 * Works container engines through their command-line tools: it locates a tool, runs it with a
 * fixed output format, and parses the text into containers, state counts and disk sizes.
 * startAgain combines these steps to bring an engine back along with the containers that ran
 * before. The functions in Docker keep nothing between calls, and those that run a tool block
 * until it ends or times out. DockerWatch does keep state: it takes one listing after another,
 * none standing for an engine that did not answer, and reports when the engine goes down and comes
 * back.
 */
#include "services/Docker.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/JsonCoding.hpp"
#include "foundation/Runners.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/ProgramLocator.hpp"

namespace tolvar {

namespace {

// Spaces and tabs only, as the tool pads its columns.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The non-empty lines of a text.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a newline, end is npos and substr takes all that is left, so a last line without
        // a line break is kept too.
        auto line = text.substr(0, end);
        if (!line.empty()) out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::optional<double> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number, so "1.5x" gives nothing. from_chars also accepts "inf" and
    // "nan", which the finite check turns away before they can reach a sum.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A tool of an engine: its extra places, then the two macOS prefixes, then the system's own.
std::optional<std::string> engineTool(const std::string& tool, std::vector<std::string> places) {
    places.push_back("/opt/homebrew/bin/" + tool);
    places.push_back("/usr/local/bin/" + tool);
    return ProgramLocator::locate(tool, places);
}

}  // namespace

namespace Docker {

std::optional<std::string> cli() {
    // Podman stands last among the listed places; its command line takes the same commands that
    // are used here.
    return ProgramLocator::locate(
        "docker", {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", expand("~/.orbstack/bin/docker"),
                   "/Applications/Docker.app/Contents/Resources/bin/docker", expand("~/.rd/bin/docker"),
                   "/usr/bin/docker", "/usr/bin/podman"});
}

std::optional<std::string> run(const std::vector<std::string>& arguments, double timeout, bool withErrors) {
    auto tool = cli();
    if (!tool) return std::nullopt;
    ProcessRunner::Request request;
    request.program = *tool;
    request.arguments = arguments;
    request.timeout = timeout;
    // Mixes the tool's error output into the returned text, so callers that parse the result
    // should leave withErrors off.
    request.errorsToOutput = withErrors;
    auto outcome = ProcessRunner::run(request);
    // Anything but a normal exit with status 0 gives no value. Callers can therefore tell a failed
    // call from an engine that answered with nothing to list, which is an empty string.
    if (outcome.end != ProcessRunner::End::exited || outcome.status != 0) return std::nullopt;
    return decodeUTF8Lossy(outcome.output);
}

std::optional<std::string> engine(const std::vector<std::string>& runningApps,
                                  const std::vector<std::string>& processNames) {
    // Apps are checked before processes, and Colima before a bare dockerd, so the more specific
    // engine wins when several match. The app called "Docker" is renamed to "Docker Desktop", the
    // name startCommand and appName look for.
    for (const auto& app : runningApps)
        for (auto known : engines)
            if (app == known) return app == "Docker" ? std::string("Docker Desktop") : app;
    for (const auto& name : processNames)
        if (startsWith(name, "colima") || name == "limactl") return std::string("Colima");
    for (const auto& name : processNames)
        if (name == "dockerd") return std::string("Docker");
    return std::nullopt;
}

bool isEngineProcess(std::string_view name) {
    auto lower = lowercased(name);
    // Matches a word anywhere in the lower-cased name, so this is broader than engine, which
    // compares app names exactly.
    return std::any_of(engineWords.begin(), engineWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::vector<std::string> tabFields(std::string_view line) {
    std::vector<std::string> out;
    while (true) {
        auto tab = line.find('\t');
        // Empty columns are kept so that positions hold: "a\t\tb" gives "a", "" and "b". An empty
        // line gives one empty field.
        out.emplace_back(trimBlanks(line.substr(0, tab)));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return out;
}

bool isRunningState(std::string_view state) {
    auto lower = lowercased(state);
    // Restarting and paused containers count as running, so they are not taken for stopped ones
    // when the running set is remembered or compared.
    return lower == "running" || lower == "restarting" || lower == "paused";
}

std::pair<std::int64_t, std::int64_t> countStates(std::string_view text) {
    std::int64_t running = 0, stopped = 0;
    for (auto line : lines(text)) {
        auto state = trimBlanks(line);
        if (state.empty()) continue;
        // The condition picks which counter to raise: "running", "paused" and "exited" on three
        // lines give 2 and 1.
        ++(isRunningState(state) ? running : stopped);
    }
    return {running, stopped};
}

std::vector<DockerContainer> parseContainers(std::string_view text) {
    std::vector<DockerContainer> out;
    for (auto line : lines(text)) {
        auto parts = tabFields(line);
        // A line needs all three columns and an id. An empty name is accepted.
        if (parts.size() < 3 || parts[0].empty()) continue;
        out.push_back(DockerContainer{parts[0], parts[1], isRunningState(parts[2])});
    }
    return out;
}

std::vector<std::string> statesArguments() { return {"ps", "-a", "--format", "{{.State}}"}; }
// The order of the columns must match the positions parseContainers reads: id, name, state.
std::vector<std::string> containersArguments() { return {"ps", "-a", "--format", "{{.ID}}\t{{.Names}}\t{{.State}}"}; }
std::vector<std::string> diskArguments() { return {"system", "df", "--format", "{{json .}}"}; }
std::vector<std::string> danglingArguments() { return {"images", "-f", "dangling=true", "--format", "{{.Size}}"}; }

std::optional<std::vector<DockerContainer>> containers() {
    auto out = run(containersArguments(), 20);
    // No value means the engine did not answer, while an empty list means it has no containers.
    // DockerWatch::update depends on that difference.
    if (!out) return std::nullopt;
    return parseContainers(*out);
}

std::optional<std::vector<std::string>> startCommand(std::string_view engine) {
    std::optional<std::string> tool;
    std::vector<std::string> arguments;
    if (engine == "OrbStack") {
        tool = engineTool("orbctl",
                          {expand("~/.orbstack/bin/orbctl"), "/Applications/OrbStack.app/Contents/MacOS/bin/orbctl"});
        arguments = {"start"};
    } else if (engine == "Colima") {
        tool = engineTool("colima", {});
        arguments = {"start"};
    } else if (engine == "Rancher Desktop") {
        tool = engineTool("rdctl", {expand("~/.rd/bin/rdctl")});
        arguments = {"start"};
    } else if (engine == "Podman Desktop") {
        tool = engineTool("podman", {});
        arguments = {"machine", "start"};
    } else if (engine == "Docker Desktop") {
        tool = cli();
        arguments = {"desktop", "start"};
    }
    // Reached without a tool when it is not installed or the engine has no branch above, as with
    // plain "Docker". startAgain then falls back to opening an app.
    if (!tool) return std::nullopt;
    // The program goes first and its arguments after it; startAgain splits the list in the same
    // way.
    arguments.insert(arguments.begin(), *tool);
    return arguments;
}

std::optional<std::string> appName(std::string_view engine) {
    if (engine == "OrbStack") return std::string("OrbStack");
    if (engine == "Docker Desktop") return std::string("Docker");
    if (engine == "Rancher Desktop") return std::string("Rancher Desktop");
    if (engine == "Podman Desktop") return std::string("Podman Desktop");
    return std::nullopt;
}

// The live pause blocks the calling thread, and the live openApp does nothing. With these hooks,
// an engine that has no start command is just waited for.
StartHooks liveStartHooks() {
    return StartHooks{
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
        [](const std::string&) {},
    };
}

std::string startAgain(const std::string& engine, const std::vector<DockerContainer>& containers,
                       const StartHooks& hooks) {
    if (auto command = startCommand(engine)) {
        std::vector<std::string> arguments(command->begin() + 1, command->end());
        // The outcome of the command is not looked at; whether the engine is up is decided by the
        // polling below.
        runTool(command->front(), arguments, std::nullopt, 120);
    } else if (auto app = appName(engine)) {
        hooks.openApp(*app);
    }

    bool answered = false;
    // Asks first and pauses after each miss, so an engine that is already up costs no wait. The 24
    // pauses of 5 s come to 120 s, to which the time of the calls themselves is added.
    for (int attempt = 0; attempt < 24; ++attempt) {
        if (run(containersArguments(), 20)) {
            answered = true;
            break;
        }
        hooks.pause(5);
    }
    if (!answered)
        return engine + " didn't start answering within two minutes. Open " + appName(engine).value_or(engine) +
               " to see why (a full disk stops it).";

    // Containers that come up by themselves during this pause are listed as running below and are
    // not started a second time.
    hooks.pause(10);
    auto listing = parseContainers(run(containersArguments(), 20).value_or(""));
    std::vector<DockerContainer> toStart;
    for (const auto& c : containers) {
        bool listed = false, running = false;
        for (const auto& now : listing)
            if (now.id == c.id) {
                listed = true;
                running = running || now.running;
            }
        // A container that is no longer listed was removed in the meantime, so there is nothing to
        // start. If A runs, B is stopped and C is gone, just B is started.
        if (listed && !running) toStart.push_back(c);
    }
    std::vector<std::string> started, failed;
    // Calls use the id, while the name is kept for the message. One failed start does not keep the
    // rest from being tried.
    for (const auto& c : toStart) (run({"start", c.id}, 60) ? started : failed).push_back(c.name);

    std::string text = engine + " is answering again";
    if (toStart.empty()) return text + "; its containers came back by themselves.";
    if (!started.empty())
        text += ". Started " + joined(started, ", ") + ", which were running before.";
    else
        text += ".";
    if (!failed.empty()) text += " Couldn't start " + joined(failed, ", ") + ".";
    return text;
}

double gigabytes(std::string_view text) {
    auto word = trimBlanks(text);
    // Cuts off what follows the first space, so "1.5GB (30%)" is read as "1.5GB". If there is no
    // space, the whole word stays.
    word = word.substr(0, word.find(' '));
    // Decimal units, with the result in GB: "512MB" gives 0.512. "B" must stay last, because the
    // other units end in B as well and "512MB" would otherwise be cut to "512M", which is no
    // number and counts as 0.
    static constexpr std::pair<std::string_view, double> units[] = {
        {"TB", 1000}, {"GB", 1}, {"MB", 0.001}, {"kB", 0.000001}, {"KB", 0.000001}, {"B", 0.000000001}};
    for (const auto& [suffix, factor] : units) {
        if (!endsWith(word, suffix)) continue;
        return decimal(word.substr(0, word.size() - suffix.size())).value_or(0) * factor;
    }
    return 0;
}

DockerDisk parseDisk(std::string_view report, std::string_view danglingSizes) {
    DockerDisk disk;
    // The report has one JSON object per line, so each line is parsed alone and one that does not
    // parse leaves the others usable.
    for (auto line : lines(report)) {
        auto j = parseJSON(line);
        if (!j || !j->is_object() || j->empty()) continue;
        auto type = j->find("Type");
        if (type == j->end() || !type->is_string()) continue;
        auto kind = lowercased(type->get<std::string>());
        auto size = j->find("Size");
        // A missing size, or one that is not text, counts as 0 GB rather than dropping the line.
        double gb = size != j->end() && size->is_string() ? gigabytes(size->get<std::string>()) : 0;
        if (startsWith(kind, "images"))
            disk.imagesGB = gb;
        else if (startsWith(kind, "containers"))
            disk.containersGB = gb;
        else if (startsWith(kind, "local volumes") || startsWith(kind, "volumes"))
            disk.volumesGB = gb;
        else if (startsWith(kind, "build cache"))
            disk.buildCacheGB = gb;
    }
    // Here the sizes are added up, one image per line: "200MB" and "1.3GB" give 1.5 GB.
    for (auto line : lines(danglingSizes)) disk.danglingImagesGB += gigabytes(line);
    return disk;
}

std::string clearedText(double estimateGB) {
    return format(
        "Cleared Docker's build cache and untagged images (about %.1f GB). Containers and volumes were not touched.",
        estimateGB);
}

std::pair<std::string, double> clearRebuildable() {
    auto report = run(diskArguments(), 20).value_or("");
    auto dangling = run(danglingArguments(), 20).value_or("");
    // The sizes have to be read before the prune commands run, since afterwards that space would
    // no longer show in the report. If neither query answers, both texts are empty and the
    // estimate is 0.
    double estimate = parseDisk(report, dangling).clearableGB();
    // The -f flag skips the tool's question for confirmation, which nobody could answer here.
    // Without -a, the image prune removes just untagged images.
    run({"builder", "prune", "-f"}, 120);
    run({"image", "prune", "-f"}, 120);
    return {clearedText(estimate), estimate};
}

}  // namespace Docker

std::optional<DockerWatch::Change> DockerWatch::update(const std::optional<std::vector<DockerContainer>>& listing) {
    if (!listing) {
        ++failures;
        // Testing for exactly 2 ignores a single missed answer and reports a longer outage once.
        // With containers running, the first miss gives nothing, the second gives wentDown, and
        // the third gives nothing again. If nothing ran before, no change is reported.
        if (failures == 2 && !down && !lastRunning.empty()) {
            down = lastRunning;
            return Change{Change::Kind::wentDown, lastRunning};
        }
        return std::nullopt;
    }
    // Any answer ends the run of misses, so miss, answer, miss does not add up to an outage.
    failures = 0;
    std::vector<DockerContainer> running;
    for (const auto& c : *listing)
        if (c.running) running.push_back(c);
    std::optional<Change> change;
    // Set just when an outage was reported, so back always follows a wentDown. It is returned even
    // when its list is empty because the containers already run again.
    if (down) {
        Change back{Change::Kind::back, {}};
        for (const auto& was : *down) {
            bool listed = false, runsNow = false;
            for (const auto& c : *listing)
                if (c.id == was.id) {
                    listed = true;
                    runsNow = runsNow || c.running;
                }
            // As it is listed now, so the caller sees its state today.
            if (listed && !runsNow) back.containers.push_back(was);
        }
        // Cleared so that the next answer does not report the return again and a later outage can
        // be reported anew.
        down.reset();
        change = std::move(back);
    }
    // Replaced on each answer and left alone on a miss, so during an outage it still holds what
    // ran when the engine last answered.
    lastRunning = std::move(running);
    return change;
}

}  // namespace tolvar
