#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

using EnvironmentMap = std::map<std::string, std::string>;

// Runners for outside programs. Each starts the program by its full path (never searched for along
// PATH), from an argument vector, with standard error to the null device, and blocks the calling
// thread until the program has ended or its time limit has passed. At the limit the program gets
// SIGTERM, then SIGKILL about 2 s later if it is still there; it is always reaped before the call
// returns. A limit of 0 or less ends the program at once. Output is read until the program exits;
// what a descendant writes after that is not waited for. Nothing is logged or thrown: a failure is
// the absent result.

// What a program wrote to its standard output and its exit code (0 to 255).
struct ToolResult {
    std::string out;
    int32_t status = 0;
    bool operator==(const ToolResult&) const = default;
};

// Standard input from the null device. With `environment` the child sees exactly those variables;
// without, the process's own. Absent when the program cannot be started, outruns its limit or dies
// of a signal; otherwise the output bytes with the exit status, whatever it is.
std::optional<ToolResult> runTool(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::optional<EnvironmentMap>& environment, double timeout);

// For programs whose output is read as data: at most `maxBytes` of output (more ends the program and
// gives absent), standard input from `inputFd` (the caller keeps it open) or, when that is -1, the
// null device; the process's environment. Otherwise as runTool.
std::optional<ToolResult> runBounded(const std::string& program, const std::vector<std::string>& arguments,
                                     double timeout, std::size_t maxBytes, int inputFd = -1);

// The process's standard input and environment. The output as text (invalid UTF-8 replaced) only
// when the program exits with status 0 within the limit; absent otherwise.
std::optional<std::string> runProcess(const std::string& program, const std::vector<std::string>& arguments,
                                      double timeout);

// The process's standard input and environment. The output as text whatever the exit status, also
// when the program died of a signal or was ended at the limit (then what had been read by then).
// Absent only when the program cannot be started.
std::optional<std::string> runForOutput(const std::string& program, const std::vector<std::string>& arguments,
                                        double timeout);

// git with "-C" `folder` before the arguments, the process's environment with "GIT_OPTIONAL_LOCKS"
// and "GIT_TERMINAL_PROMPT" set to "0", standard input from the null device. The output as text
// with white space and line ends trimmed at both ends, only on exit status 0; absent otherwise.
std::optional<std::string> runGit(const std::string& folder, const std::vector<std::string>& arguments, double timeout);
// The same, with the output's bytes as git wrote them (nothing decoded, nothing trimmed): for
// paths, which are bytes on the file system and need not be UTF-8.
std::optional<std::string> runGitBytes(const std::string& folder, const std::vector<std::string>& arguments,
                                       double timeout);

// Where git is started from: "/usr/bin/git" unless the program locator says otherwise.
std::optional<std::string> gitProgram();

// `environment` with "GIT_OPTIONAL_LOCKS" and "GIT_TERMINAL_PROMPT" set to "0" (replacing any values).
EnvironmentMap withGitVariables(EnvironmentMap environment);

}  // namespace tolvar
