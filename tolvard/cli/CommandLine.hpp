#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/Answers.hpp"

namespace tolvar {

// The twelve commands, in the order the tool knows them. The first word of the command line
// chooses one, exactly and case-sensitively (after the aliases below).
inline constexpr std::array<std::string_view, 12> commandNames{
    "status", "why", "cool", "free", "disk", "connections", "services", "start", "stop", "restart", "version", "help"};

// The aliases of a first word: --help and -h mean help; --version, -v and -V mean version.
std::optional<std::string_view> commandAlias(std::string_view word);

// What `tolvar help` prints (no line feed after the last line). It does not list help itself.
inline constexpr std::string_view helpText =
    "tolvar status       how the computer is doing\n"
    "tolvar why          what's slowing it down\n"
    "tolvar cool         slow the busiest programs now\n"
    "tolvar free         free memory safely now\n"
    "tolvar disk         where disk space goes, and what can be freed safely (changes nothing)\n"
    "tolvar connections  every connection Tolvar made to another computer, and why\n"
    "tolvar services     the services Tolvar runs, and how each is doing\n"
    "tolvar start <name> start a service (what it needs starts too; what takes turns with it stops)\n"
    "tolvar stop <name>  stop a service, and stop keeping it running\n"
    "tolvar restart <name>\n"
    "tolvar version      which Tolvar this is";

// The command the arguments name, or nothing when the first word names none (or there is none).
std::optional<std::string> resolveCommand(const std::vector<std::string>& args);

// Where the tool writes and how it waits. The real one writes to standard output and standard
// error and sleeps on the clock; tests capture the texts and pass a fake clock.
struct ToolOutput {
    std::function<void(std::string_view)> out;  // one whole answer, line feed included
    std::function<void(std::string_view)> err;  // written as one piece
    Answers::Waiting waiting;

    static ToolOutput real();
};

// The command-line tool: runs the command the first word names and gives the exit status
// (0 done, 1 the helper is not running, did not take the request or the command failed, 64 a
// usage error).
int runCommandLineTool(const std::vector<std::string>& args);
int runCommandLineTool(const std::vector<std::string>& args, const ToolOutput& io);

// One command other than the service verbs and `services`: 0, or 1 when the helper is not running
// or did not take the request.
int runCommand(const std::string& name, const ToolOutput& io);

// The version keys of an information dictionary; a key whose value is not a text is absent.
struct BundleInfo {
    std::optional<std::string> shortVersion;  // "CFBundleShortVersionString"
    std::optional<std::string> build;         // "CFBundleVersion"
};

// The path of the running executable ("/proc/self/exe"), or nothing.
std::optional<std::string> executablePath();

// The information dictionary of the app bundle the executable lies in: symbolic links in the
// path resolved, the folder three levels up, when its name ends in ".app", read from its
// "Contents/Info.json" (a JSON object). Nothing when any of that is missing or unreadable.
std::optional<BundleInfo> bundleInfo(const std::optional<std::string>& executable);

// The version this program was built as: the project's version and the short commit it was built
// from ("unknown" when it was not built from a git checkout).
BundleInfo builtVersion();

// "Tolvar 1.2 (34)", "Tolvar 1.2 (?)" without a build; without a version in the dictionary (or
// without a dictionary) the built version: "Tolvar 0.1.0 (1a2b3c4)".
std::string versionLine(const std::optional<BundleInfo>& info);

}  // namespace tolvar
