/*
 * Starts outside programs through one shared request builder and reduces how they ended to a
 * present or absent result. The runners differ in the standard input they give, in whether they
 * accept a non-zero exit or an early end, and in whether output comes back as bytes or as decoded
 * text. The git pair adds the located program, the folder and two variables on top; its text form
 * is the byte form decoded and trimmed, so both fail under the same conditions.
 */
#include "foundation/Runners.hpp"

#include "foundation/Text.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/ProgramLocator.hpp"

namespace tolvar {

namespace {

// One grace period for every runner: a program that ignores SIGTERM is killed this long after it.
constexpr double killAfterSeconds = 2.0;

// An unstated `maxBytes` takes the default of ProcessRunner's own request, so this layer sets no
// second limit.
ProcessRunner::Outcome start(const std::string& program, const std::vector<std::string>& arguments,
                             const EnvironmentMap* environment, ProcessRunner::Input input, double timeout,
                             std::size_t maxBytes = ProcessRunner::Request{}.maxOutputBytes, int inputFd = -1) {
    ProcessRunner::Request request;
    request.program = program;
    request.arguments = arguments;
    request.environment = environment;
    request.input = input;
    request.inputFd = inputFd;
    request.timeout = timeout;
    request.killAfter = killAfterSeconds;
    request.maxOutputBytes = maxBytes;
    return ProcessRunner::run(request);
}

}  // namespace

std::optional<ToolResult> runTool(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::optional<EnvironmentMap>& environment, double timeout) {
    auto outcome =
        start(program, arguments, environment ? &*environment : nullptr, ProcessRunner::Input::nullDevice, timeout);
    if (outcome.end != ProcessRunner::End::exited) return std::nullopt;
    return ToolResult{std::move(outcome.output), outcome.status};
}

std::optional<ToolResult> runBounded(const std::string& program, const std::vector<std::string>& arguments,
                                     double timeout, std::size_t maxBytes, int inputFd) {
    auto outcome = start(program, arguments, nullptr, ProcessRunner::Input::nullDevice, timeout, maxBytes, inputFd);
    if (outcome.end != ProcessRunner::End::exited) return std::nullopt;
    return ToolResult{std::move(outcome.output), outcome.status};
}

std::optional<std::string> runProcess(const std::string& program, const std::vector<std::string>& arguments,
                                      double timeout) {
    // The child shares the caller's standard input and may consume what is waiting there.
    auto outcome = start(program, arguments, nullptr, ProcessRunner::Input::inherited, timeout);
    if (outcome.end != ProcessRunner::End::exited || outcome.status != 0) return std::nullopt;
    return decodeUTF8Lossy(outcome.output);
}

std::optional<std::string> runForOutput(const std::string& program, const std::vector<std::string>& arguments,
                                        double timeout) {
    auto outcome = start(program, arguments, nullptr, ProcessRunner::Input::inherited, timeout);
    // A timeout or a death by signal still passes here, so the caller cannot tell partial output
    // from complete output.
    if (outcome.end == ProcessRunner::End::notStarted) return std::nullopt;
    return decodeUTF8Lossy(outcome.output);
}

std::optional<std::string> gitProgram() { return ProgramLocator::locate("git", {"/usr/bin/git"}); }

EnvironmentMap withGitVariables(EnvironmentMap environment) {
    // (Whole texts assigned, not literals: GCC 12 warns wrongly on a literal assigned into a map's text.)
    const std::string off(1, '0');
    // With "0", git skips locks it takes only as an optimisation, such as for the index refresh in
    // `git status`, and fails instead of asking for credentials on the terminal.
    environment["GIT_OPTIONAL_LOCKS"] = off;
    environment["GIT_TERMINAL_PROMPT"] = off;
    return environment;
}

std::optional<std::string> runGit(const std::string& folder, const std::vector<std::string>& arguments,
                                  double timeout) {
    auto out = runGitBytes(folder, arguments, timeout);
    if (!out) return std::nullopt;
    return trimmed(decodeUTF8Lossy(*out));
}

std::optional<std::string> runGitBytes(const std::string& folder, const std::vector<std::string>& arguments,
                                       double timeout) {
    auto git = gitProgram();
    if (!git) return std::nullopt;
    std::vector<std::string> all;
    all.reserve(arguments.size() + 2);
    // "-C" is an option of git itself, so it must stand before the subcommand.
    all.push_back("-C");
    all.push_back(folder);
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto result = runTool(*git, all, withGitVariables(ProcessRunner::currentEnvironment()), timeout);
    // Commands that answer through their exit status, such as `git diff --quiet` with 1 for
    // differences, look the same here as a missing git or a timeout.
    if (!result || result->status != 0) return std::nullopt;
    return std::move(result->out);
}

}  // namespace tolvar
